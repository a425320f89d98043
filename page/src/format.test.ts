// A zone with an offset, so a formatter that ignored the local zone would show the UTC hour.
process.env.TZ = "Europe/Berlin";

import { describe, expect, test } from "vitest";
import {
  formatMoment,
  formatProgress,
  formatSize,
  formatTime,
  progressShare,
  shortenPath,
  typedPath,
} from "./format";

describe("formatTime", () => {
  test.each([
    ["5 March 2025, 14:07 CET", 1741180020, "05-03-2025 14:07"],
    ["zero is the start of 1970, not missing", 0, "01-01-1970 01:00"],
    ["summer time, one-digit fields padded", 986267100, "03-04-2001 05:05"],
    ["last minute of a year", 1735685940, "31-12-2024 23:59"],
    ["before 1970", -3600, "01-01-1970 00:00"],
    ["null", null, "\u2013"],
    ["absent", undefined, "\u2013"],
  ])("%s", (_name, seconds, shown) => {
    expect(formatTime(seconds)).toBe(shown);
  });
});

describe("formatMoment", () => {
  // 4 January 2027 03:10:42 in Berlin.
  const at = Date.UTC(2027, 0, 4, 2, 10, 42) / 1000;
  test.each([
    ["two minutes ago", at, at + 150, "4 Jan 03:10:42, 2 min ago"],
    [
      "a second apart in the same minute reads apart",
      at + 1,
      at + 150,
      "4 Jan 03:10:43, 2 min ago",
    ],
    ["just now", at, at + 3, "4 Jan 03:10:42, just now"],
    ["seconds", at, at + 42, "4 Jan 03:10:42, 42 s ago"],
    ["hours, up to two days", at, at + 47 * 3600, "4 Jan 03:10:42, 47 h ago"],
    ["days", at, at + 3 * 86400 + 5, "4 Jan 03:10:42, 3 days ago"],
    ["another year is named", at - 20 * 86400, at, "15 Dec 2026 03:10:42, 20 days ago"],
    ["ahead of this clock", at + 120, at, "4 Jan 03:12:42, in 2 min"],
    ["null", null, at, "\u2013"],
  ])("%s", (_name, seconds, now, shown) => {
    expect(formatMoment(seconds, now)).toBe(shown);
  });

  test("inside a sentence the age stands in brackets", () => {
    expect(formatMoment(at, at + 150, "sentence")).toBe("4 Jan 03:10:42 (2 min ago)");
  });
});

describe("formatSize", () => {
  test.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [999, "999 bytes"],
    [12_345, "12.3 kB"],
    [478_000_000, "478 MB"],
    [2_100_000_000, "2.1 GB"],
  ])("%d bytes", (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });
});

describe("typedPath", () => {
  test.each([
    ["Explorer's Copy as path", '"C:\\Users\\José\\Saves"', "C:\\Users\\José\\Saves"],
    ["quotes and spaces around", '  "D:\\Games" \n', "D:\\Games"],
    ["no quotes", " /home/ann/Saves ", "/home/ann/Saves"],
    ["one quote alone stays", '"C:\\Saves', '"C:\\Saves'],
    ["only the outer pair goes", '""C:\\x""', '"C:\\x"'],
    ["a lone quote", '"', '"'],
    ["empty quotes", '""', ""],
  ])("%s", (_name, typed, path) => {
    expect(typedPath(typed)).toBe(path);
  });
});

describe("shortenPath", () => {
  const tail54 = "/" + "b".repeat(53);
  test.each([
    ["empty", "", ""],
    ["exactly 55 units stays whole", "a".repeat(55), "a".repeat(55)],
    ["56 units keep the last 54", "x" + "a" + tail54, "\u2026" + tail54],
    [
      "long path keeps its end",
      "/home/player/" + "deep/".repeat(20) + "Saves/76561198000000000",
      "\u2026" + ("/home/player/" + "deep/".repeat(20) + "Saves/76561198000000000").slice(-54),
    ],
    // A character outside the BMP is two UTF-16 units, and counts as two.
    [
      "astral characters count as two units",
      "\u{1F600}".repeat(28),
      "\u2026" + "\u{1F600}".repeat(27),
    ],
  ])("%s", (_name, path, shown) => {
    expect(shortenPath(path)).toBe(shown);
    expect(shortenPath(path).length).toBe(Math.min(path.length, 55));
  });
});

describe("progress figures", () => {
  const base = {
    item: "",
    bytes_done: 0,
    bytes_total: null,
    files_done: 0,
    files_total: null,
  } as const;
  test.each([
    [
      { phase: "download", item: "Mods.zip", bytes_done: 12.3e6, bytes_total: 48e6 },
      "Downloading Mods.zip \u2013 12.3 of 48.0 MB",
      12.3 / 48,
    ],
    [
      { phase: "download", item: "Save.zip", bytes_done: 51e3 },
      "Downloading Save.zip \u2013 0.1 MB",
      null,
    ],
    [
      { phase: "upload", item: "Save.zip", bytes_done: 0, bytes_total: 0 },
      "Uploading Save.zip \u2013 0.0 of 0.0 MB",
      1,
    ],
    [
      { phase: "unpack", item: "Save.zip", files_done: 1204, files_total: 3000 },
      "Unpacking \u2013 1,204 of 3,000 files",
      1204 / 3000,
    ],
    [{ phase: "pack", files_done: 12, files_total: 10 }, "Packing \u2013 12 of 10 files", 1],
    [{ phase: "copy", files_done: 1234567 }, "Copying \u2013 1,234,567 files", null],
    [{ phase: "copy", bytes_done: 3e6, bytes_total: 6e6 }, "Copying \u2013 3.0 of 6.0 MB", 0.5],
    [{ phase: "pack" }, "Packing \u2013 0 files", null],
  ] as const)("%o", (event, text, share) => {
    const figures = { ...base, ...event };
    expect(formatProgress(figures)).toBe(text);
    if (share === null) expect(progressShare(figures)).toBeNull();
    else expect(progressShare(figures)).toBeCloseTo(share, 9);
  });
});
