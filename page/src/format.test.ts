// A zone with an offset, so a formatter that ignored the local zone would show the UTC hour.
process.env.TZ = "Europe/Berlin";

import { describe, expect, test } from "vitest";
import { formatTime, shortenPath } from "./format";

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
