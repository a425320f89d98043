import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { invoke, onProgress, type ProgressEvent } from "./bridge";
import { formatMoment, formatTime, momentInSentence } from "./format";
import { setBadge } from "./cards";
import { start, type RunningPage } from "./page";

// The transport is faked; what a failure carries (CommandError, hintOf) is the real one.
vi.mock("./bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./bridge")>()),
  invoke: vi.fn(),
  onProgress: vi.fn(),
}));

let progressListener: ((event: ProgressEvent) => void) | undefined;

type Handler = (args: Record<string, unknown>) => unknown;
type Call = { name: string; args: Record<string, unknown>; statusAtCall: string };

const pageHtml = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
const empty_status = {
  save_local_mtime: null,
  save_cloud_mtime: null,
  mods_local_mtime: null,
  mods_cloud_mtime: null,
  save_local_newer: false,
  save_cloud_newer: false,
  mods_local_newer: false,
  mods_cloud_newer: false,
  save_path_used: null,
  mods_path_used: null,
  save_both_changed: false,
  mods_both_changed: false,
};

// A fetch or upload that the player has to decide on first, nothing done before it.
function refused(text: string, reason = "behind", folder = "save") {
  return { ok: false, message: "", folders: [], refusal: { folder, reason, text } };
}
// A successful answer that did something with the save.
function done(message: string, outcome = "fetched", restore_point: string | null = null) {
  return {
    ok: true,
    message,
    folders: [{ folder: "save", outcome, restore_point }],
    refusal: null,
  };
}

let calls: Call[];
let handlers: Record<string, Handler>;
let running: RunningPage | undefined;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const input = (id: string) => $<HTMLInputElement>(id);
const statusLine = () => $("sync-status");
const namesCalled = () => calls.map((call) => call.name);
const click = (target: Element) => target.dispatchEvent(new MouseEvent("click", { bubbles: true }));

// The fake backend: each command answers from `handlers`; a thrown string is a rejection.
function useBackend(overrides: Record<string, Handler> = {}) {
  handlers = {
    get_config: () => ({}),
    get_sync_status: () => empty_status,
    ...overrides,
  };
  vi.mocked(invoke).mockImplementation(async (name: string, args: object = {}) => {
    calls.push({
      name,
      args: args as Record<string, unknown>,
      statusAtCall: statusLine().textContent ?? "",
    });
    const handler = handlers[name];
    if (!handler) throw `Command ${name} not found`;
    return handler(args as Record<string, unknown>);
  });
  vi.mocked(onProgress).mockImplementation((listener) => {
    progressListener = listener;
    return () => {
      progressListener = undefined;
    };
  });
}

async function load(overrides: Record<string, Handler> = {}) {
  useBackend(overrides);
  running = await start();
}

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(() => {
  document.body.innerHTML = new DOMParser().parseFromString(pageHtml, "text/html").body.innerHTML;
  localStorage.clear();
  calls = [];
});

afterEach(() => {
  running?.stop();
  running = undefined;
  vi.useRealTimers();
});

describe("badges", () => {
  test.each([
    [false, false, false, "", "status-badge"],
    [true, false, false, "Newer locally \u2013 ready to upload", "status-badge badge-push"],
    [false, true, false, "Newer in cloud \u2013 fetch", "status-badge badge-pull"],
    [true, true, false, "Newer locally \u2013 ready to upload", "status-badge badge-push"],
    [false, false, true, "Changed here and in the cloud \u2013 choose", "status-badge badge-both"],
  ])("local %s, cloud %s, both changed %s", (localNewer, cloudNewer, both, text, classes) => {
    const badge = $("save-badge");
    badge.className = "status-badge badge-pull stale";
    badge.textContent = "old";
    setBadge(badge, localNewer, cloudNewer, both);
    expect(badge.textContent).toBe(text);
    expect(badge.className).toBe(classes);
  });
});

describe("settings", () => {
  test("load fills the fields as stored and ticks the checkbox as the system says", async () => {
    await load({
      get_config: () => ({
        save_path: "  /saves ",
        mods_path: null,
        cloud_path: "/cloud",
        supabase_url: "",
        supabase_key: "k",
        bucket_name: null,
      }),
      get_run_at_login: () => ({
        enabled: true,
        entry: "/home/p/.config/autostart/quindle.desktop",
      }),
    });
    expect(
      ["save-path", "mods-path", "cloud-path", "supabase-url", "supabase-key", "bucket-name"].map(
        (id) => input(id).value,
      ),
    ).toEqual(["  /saves ", "", "/cloud", "", "k", ""]);
    expect(input("run-at-startup").checked).toBe(true);
  });

  test("a failed load says so as an error and leaves the fields alone", async () => {
    input("save-path").value = "kept";
    await load({
      get_config: () => {
        throw "Permission denied (os error 13)";
      },
    });
    expect(input("save-path").value).toBe("kept");
    expect(statusLine().textContent).toBe(
      "Could not load settings: Permission denied (os error 13)",
    );
    expect(statusLine().className).toBe("status error");
  });

  test("save trims every field, sends null for blank ones, then refreshes", async () => {
    await load({ set_config: () => null });
    input("save-path").value = "  /home/p/Saves  ";
    input("mods-path").value = "   ";
    input("cloud-path").value = "\t/cloud\n";
    input("supabase-key").value = " key ";
    calls = [];
    click($("save-config"));
    await settle();
    expect(calls[0]).toMatchObject({
      name: "set_config",
      args: {
        config: {
          save_path: "/home/p/Saves",
          mods_path: null,
          cloud_path: "/cloud",
          supabase_url: null,
          supabase_key: "key",
          bucket_name: null,
        },
      },
    });
    expect(namesCalled()).toEqual(["set_config", "get_sync_status"]);
    expect(statusLine().textContent).toBe("Paths saved.");
  });

  test("a failed save shows the backend's text as an error", async () => {
    await load({
      set_config: () => {
        throw "No space left on device (os error 28)";
      },
    });
    click($("save-config"));
    await settle();
    expect(statusLine().textContent).toBe("Could not save: No space left on device (os error 28)");
    expect(statusLine().className).toBe("status error");
  });

  test.each([
    ["Linux", "Mozilla/5.0 (X11; Linux x86_64)", "Linux x86_64", "Quindle will run at login."],
    ["Windows", "Mozilla/5.0 (Windows NT 10.0)", "Win32", "Quindle will run at Windows startup."],
  ])("on %s the checkbox registers the program with the system", async (_os, agent, os, ticked) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    vi.spyOn(navigator, "platform", "get").mockReturnValue(os);
    await load({
      get_run_at_login: () => ({ enabled: false, entry: "/e" }),
      set_run_at_login: (args) => ({ enabled: args.enabled, entry: "/e" }),
    });
    expect(input("run-at-startup").checked).toBe(false);
    calls = [];
    const box = input("run-at-startup");
    for (const [tick, line] of [
      [true, ticked],
      [false, "Quindle will no longer run at startup."],
    ] as const) {
      box.checked = tick;
      box.dispatchEvent(new Event("change"));
      await settle();
      expect(box.checked).toBe(tick);
      expect(statusLine().textContent).toBe(line);
      expect(statusLine().className).toBe("status");
    }
    expect(calls.map((call) => [call.name, call.args])).toEqual([
      ["set_run_at_login", { enabled: true }],
      ["set_run_at_login", { enabled: false }],
    ]);
    expect(localStorage.getItem("quindle_run_at_startup")).toBe(null);
    vi.restoreAllMocks();
  });

  test("a change the system refuses says so and shows the system's state again", async () => {
    await load({
      get_run_at_login: () => ({ enabled: false, entry: "/e" }),
      set_run_at_login: () => {
        throw "Permission denied (os error 13)";
      },
    });
    const box = input("run-at-startup");
    box.checked = true;
    box.dispatchEvent(new Event("change"));
    await settle();
    expect(box.checked).toBe(false);
    expect(statusLine().textContent).toBe(
      "Could not change run at login: Permission denied (os error 13)",
    );
    expect(statusLine().className).toBe("status error");
  });

  test.each([
    ["empty field: no start folder", "", {}, ["/picked"], "/picked"],
    ["start is the untrimmed value", " /a ", { start: " /a " }, "/b", "/b"],
    ["cancel changes nothing", "/a", { start: "/a" }, null, "/a"],
    ["empty list changes nothing", "/a", { start: "/a" }, [], "/a"],
    ["empty path changes nothing", "/a", { start: "/a" }, "", "/a"],
  ])("browse: %s", async (_name, before, sentArgs, picked, after) => {
    await load({ pick_folder: () => picked });
    input("cloud-path").value = before;
    statusLine().textContent = "unchanged";
    calls = [];
    click($("browse-cloud"));
    await settle();
    expect(calls).toMatchObject([{ name: "pick_folder", args: sentArgs }]);
    expect(input("cloud-path").value).toBe(after);
    expect(statusLine().textContent).toBe("unchanged");
  });

  test("open Startup folder reports only a failure", async () => {
    await load({
      open_startup_folder: () => {
        throw "HOME not set";
      },
    });
    click($("open-startup"));
    await settle();
    expect(calls.at(-1)).toMatchObject({ name: "open_startup_folder", args: {} });
    expect(statusLine().textContent).toBe("Could not open folder: HOME not set");
    expect(statusLine().className).toBe("status error");
  });
});

describe("folders found on this PC", () => {
  const saves =
    "/lib/steamapps/compatdata/3164500/pfx/drive_c/users/steamuser/AppData/LocalLow/TVGS/Schedule I/Saves";
  const found = {
    save: [
      {
        path: `${saves}/76561198000000002`,
        found_in: "proton_prefix",
        library: "/lib",
        steam_id: "76561198000000002",
        slot_count: 2,
        latest_save: 1741180020,
      },
      {
        path: `${saves}/76561198000000001`,
        found_in: "proton_prefix",
        library: "/lib",
        steam_id: "76561198000000001",
        slot_count: 1,
        latest_save: null,
      },
    ],
    mods: [
      {
        path: "/lib/steamapps/common/Schedule I/Mods",
        found_in: "steam_library",
        library: "/lib",
        exists: false,
      },
    ],
  };

  test("on a first start the first folders found wait in the fields to be saved", async () => {
    await load({ detect_folders: () => found, set_config: () => ({ warnings: [] }) });
    expect(input("save-path").value).toBe(`${saves}/76561198000000002`);
    expect(input("mods-path").value).toBe("/lib/steamapps/common/Schedule I/Mods");
    expect($("found-note").textContent).toBe(
      "Found your save folder in the Proton prefix of Steam library /lib and the mods folder in " +
        "Steam library /lib. Check them, then press \u201cSave settings\u201d. Find lists all 2 " +
        "save folders.",
    );
    expect($("found-note").classList.contains("hidden")).toBe(false);
    expect(namesCalled()).not.toContain("set_config");
    click($("save-config"));
    await settle();
    expect(calls.find((call) => call.name === "set_config")?.args).toMatchObject({
      config: { save_path: `${saves}/76561198000000002` },
    });
    expect($("found-note").classList.contains("hidden")).toBe(true);
  });

  test.each([
    ["a folder is set", () => ({ mods_path: "/m" }), found, "/m"],
    [
      "the settings could not be loaded",
      () => {
        throw "broken";
      },
      found,
      "",
    ],
    ["nothing is found", () => ({}), { save: [], mods: [] }, ""],
    ["finding fails", () => ({}), "not an answer", ""],
  ])("nothing is filled in when %s", async (_name, get_config, answer, mods) => {
    await load({ get_config, detect_folders: () => answer });
    expect(input("save-path").value).toBe("");
    expect(input("mods-path").value).toBe(mods);
    expect($("found-note").classList.contains("hidden")).toBe(true);
  });

  test("Find lists what was found and where; a pick fills the field", async () => {
    await load({ get_config: () => ({ save_path: "/s" }), detect_folders: () => found });
    click($("find-save"));
    await settle();
    const rows = Array.from(document.querySelectorAll("#save-found .found-item"));
    expect(rows.map((row) => row.querySelector(".found-where")?.textContent)).toEqual([
      `Steam ID 76561198000000002 \u00b7 2 save slots \u00b7 last saved ${formatTime(1741180020)} \u00b7 in the Proton prefix of Steam library /lib`,
      "Steam ID 76561198000000001 \u00b7 1 save slot \u00b7 in the Proton prefix of Steam library /lib",
    ]);
    expect(rows[0].querySelector(".found-path")?.textContent).toBe(
      "\u2026" + `${saves}/76561198000000002`.slice(-54),
    );
    expect(rows[0].getAttribute("title")).toBe(`${saves}/76561198000000002`);
    click(rows[1]);
    expect(input("save-path").value).toBe(`${saves}/76561198000000001`);
    expect($("save-found").classList.contains("hidden")).toBe(true);

    click($("find-mods"));
    await settle();
    expect($("mods-found").textContent).toBe(
      "/lib/steamapps/common/Schedule I/ModsIn Steam library /lib \u00b7 not made yet",
    );
    click($("find-mods"));
    await settle();
    expect($("mods-found").classList.contains("hidden")).toBe(true);
    expect(namesCalled().filter((name) => name === "detect_folders")).toHaveLength(2);
  });

  test("Find says so when nothing is found", async () => {
    await load({
      get_config: () => ({ save_path: "/s" }),
      detect_folders: () => ({ save: [], mods: [] }),
    });
    click($("find-save"));
    click($("find-mods"));
    await settle();
    expect($("save-found").textContent).toBe(
      "No save folder found where the game keeps its saves.",
    );
    expect($("mods-found").textContent).toBe("No Steam library shows Schedule I installed.");
  });

  test.each([
    [
      "an empty save field starts at the first save folder found",
      "save",
      "",
      `${saves}/76561198000000002`,
    ],
    [
      "an empty mods field starts at the mods folder found",
      "mods",
      "",
      "/lib/steamapps/common/Schedule I/Mods",
    ],
    ["a filled field starts at its own folder", "save", "/mine", "/mine"],
  ])("Browse: %s", async (_name, kind, value, start) => {
    await load({
      get_config: () => ({ cloud_path: "/c" }),
      detect_folders: () => found,
      pick_folder: () => null,
    });
    input(`${kind}-path`).value = value;
    calls = [];
    click($(`browse-${kind}`));
    await settle();
    expect(calls.find((call) => call.name === "pick_folder")?.args).toEqual({ start });
  });

  test("the warnings of saved settings show under Paths saved. until the next status", async () => {
    await load({
      get_config: () => ({ save_path: "/Saves" }),
      set_config: () => ({
        warnings: [
          "This looks like the folder above your save folder \u2013 pick /Saves/1",
          "second",
        ],
      }),
      do_sync_push: () => ({ ok: true, message: "Save uploaded to cloud." }),
    });
    click($("save-config"));
    await settle();
    expect(statusLine().firstChild?.textContent).toBe("Paths saved.");
    expect(
      Array.from(statusLine().querySelectorAll(".status-warning"), (line) => line.textContent),
    ).toEqual(["This looks like the folder above your save folder \u2013 pick /Saves/1", "second"]);
    click($("sync-push"));
    await settle();
    expect(statusLine().textContent).toBe("Save uploaded to cloud.");
  });
});

describe("status cards", () => {
  const longPath = "/home/player/.local/share/Steam/steamapps/compatdata/3164500/pfx/Saves/765611";

  test("fills times, shortened paths with full titles, and badges", async () => {
    await load({
      get_sync_status: () => ({
        ...empty_status,
        save_local_mtime: 0,
        mods_cloud_mtime: 1741180020,
        save_local_newer: true,
        mods_cloud_newer: true,
        save_path_used: longPath,
        mods_path_used: "",
      }),
    });
    expect($("save-local-time").textContent).toMatch(/^\d\d-\d\d-19(69|70) \d\d:\d\d$/);
    expect($("save-cloud-time").textContent).toBe("\u2013");
    expect($("mods-cloud-time").textContent).toMatch(/^0[45]-03-2025 \d\d:07$/);
    expect($("save-path-used").textContent).toBe("\u2026" + longPath.slice(-54));
    expect($("save-path-used").title).toBe(longPath);
    expect([$("mods-path-used").textContent, $("mods-path-used").title]).toEqual(["", ""]);
    expect($("save-badge").className).toBe("status-badge badge-push");
    expect($("mods-badge").className).toBe("status-badge badge-pull");
  });

  test("a failed status resets the cards and leaves the status line alone", async () => {
    let fail = false;
    await load({
      get_sync_status: () => {
        if (fail) throw "bad settings";
        return {
          ...empty_status,
          save_local_mtime: 5,
          save_local_newer: true,
          save_path_used: "/s",
        };
      },
    });
    statusLine().textContent = "kept";
    fail = true;
    click($("refresh-status"));
    await settle();
    expect($("save-local-time").textContent).toBe("\u2013");
    expect($("save-path-used").textContent).toBe("");
    expect($("save-badge").className).toBe("status-badge");
    expect($("save-badge").textContent).toBe("");
    expect(statusLine().textContent).toBe("kept");
  });

  test("refreshes every 30 seconds, on focus and when visible again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await load();
    const refreshes = () => namesCalled().filter((name) => name === "get_sync_status").length;
    expect(refreshes()).toBe(1);
    vi.advanceTimersByTime(29999);
    expect(refreshes()).toBe(1);
    vi.advanceTimersByTime(1);
    expect(refreshes()).toBe(2);
    window.dispatchEvent(new Event("focus"));
    expect(refreshes()).toBe(3);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(refreshes()).toBe(4);
  });
});

describe("fetch and upload", () => {
  test.each([
    ["sync-pull", "do_sync_pull", {}, "Fetching..."],
    ["sync-push", "do_sync_push", {}, "Uploading..."],
    ["card-fetch:save", "do_sync_pull", { target: "save" }, "Fetching save..."],
    ["card-fetch:mods", "do_sync_pull", { target: "mods" }, "Fetching mods..."],
    ["card-upload:save", "do_sync_push", { target: "save" }, "Uploading save..."],
    ["card-upload:mods", "do_sync_push", { target: "mods" }, "Uploading mods..."],
  ])("%s sends %s %o", async (button, command, args, busy) => {
    const message = "Nothing new to fetch \u2013 you already have the latest version.";
    await load({ [command]: () => ({ ok: true, message }) });
    statusLine().className = "status error";
    calls = [];
    const [cls, target] = button.split(":");
    click(target ? document.querySelector(`.${cls}[data-target="${target}"]`)! : $(button));
    await settle();
    expect(calls).toEqual([
      { name: command, args, statusAtCall: busy },
      { name: "get_sync_status", args: {}, statusAtCall: message },
    ]);
    expect(statusLine().className).toBe("status");
  });

  test.each([
    ["sync-pull", "do_sync_pull"],
    ["sync-push", "do_sync_push"],
  ])("%s failure shows Error: and the text", async (button, command) => {
    await load({
      [command]: () => {
        throw "Cloud path is not set";
      },
    });
    click($(button));
    await settle();
    expect(statusLine().textContent).toBe("Error: Cloud path is not set");
    expect(statusLine().className).toBe("status error");
    expect(namesCalled().filter((name) => name === command)).toHaveLength(1);
  });

  const warning = "Cloud save has less progress.\n\nLocal: 900\nCloud: 10";

  test.each([
    ["card-fetch", "do_sync_pull", "Fetch anyway"],
    ["card-upload", "do_sync_push", "Upload anyway"],
  ])(
    "%s: a refusal asks, and confirming repeats the folder with force",
    async (cls, command, label) => {
      await load({
        [command]: (args) => (args.force ? done("Save done.") : refused(warning)),
      });
      calls = [];
      click(document.querySelector(`.${cls}[data-target="save"]`)!);
      await settle();
      expect($("modal-overlay").classList.contains("hidden")).toBe(false);
      expect($("modal-title").textContent).toBe("Warning");
      expect($("modal-body").textContent).toBe(warning);
      expect($("modal-force").textContent).toBe(label);
      // One way on, which cannot be taken back: it looks it, and no second button shows.
      expect($("modal-force").className).toBe("modal-btn modal-btn-danger");
      expect($("modal-alt").className).toBe("modal-btn hidden");
      expect($("modal-details").classList.contains("hidden")).toBe(true);
      expect(statusLine().textContent).toBe("");
      click($("modal-force"));
      await settle();
      expect($("modal-overlay").classList.contains("hidden")).toBe(true);
      expect(calls.filter((call) => call.name === command).map((call) => call.args)).toEqual([
        { target: "save" },
        { target: "save", force: true },
      ]);
      expect(statusLine().textContent).toBe("Save done.");
    },
  );

  test.each([
    ["sync-pull", "do_sync_pull", "Fetch cancelled."],
    ["sync-push", "do_sync_push", "Upload cancelled."],
  ])("%s: cancelling the warning sends nothing more", async (button, command, cancelled) => {
    await load({ [command]: () => refused("careful") });
    click($(button));
    await settle();
    expect($("modal-body").textContent).toBe("careful");
    calls = [];
    click($("modal-cancel"));
    await settle();
    expect(calls).toEqual([]);
    expect($("modal-overlay").classList.contains("hidden")).toBe(true);
    expect(statusLine().textContent).toBe(cancelled);
    expect(statusLine().className).toBe("status");
    // The showing's handlers are gone: a stray click on the hidden dialog does nothing.
    click($("modal-force"));
    await settle();
    expect(calls).toEqual([]);
  });

  test.each([
    [
      "sync-pull",
      "Keep mine (upload)",
      ["do_sync_pull", {}],
      ["do_sync_push", { target: "save", force: true }],
    ],
    [
      "sync-pull",
      "Keep theirs (fetch)",
      ["do_sync_pull", {}],
      ["do_sync_pull", { target: "save", force: true }],
    ],
    [
      "sync-push",
      "Keep theirs (fetch)",
      ["do_sync_push", {}],
      ["do_sync_pull", { target: "save", force: true }],
    ],
  ])(
    "%s: both sides changed offers both sides, and %s forces that way, then runs the mods as asked",
    async (button, chosen, first, forced) => {
      const answer = (args: Record<string, unknown>) => {
        if (args.force) return done("Save taken.", "uploaded");
        if (args.target === "mods")
          return { ok: true, message: "Nothing new.", folders: [], refusal: null };
        return refused("Both changed.\n\nYours: A\nCloud: B", "both_changed");
      };
      await load({ do_sync_pull: answer, do_sync_push: answer });
      calls = [];
      click($(button));
      await settle();
      expect($("modal-title").textContent).toBe("Changed on both sides");
      expect($("modal-body").textContent).toBe("Both changed.\n\nYours: A\nCloud: B");
      expect([$("modal-alt").textContent, $("modal-force").textContent]).toEqual([
        "Keep mine (upload)",
        "Keep theirs (fetch)",
      ]);
      expect($("modal-alt").classList.contains("hidden")).toBe(false);
      // Two ways to go, alike, neither a danger.
      expect([$("modal-alt").className, $("modal-force").className]).toEqual([
        "modal-btn modal-btn-choice",
        "modal-btn modal-btn-choice",
      ]);
      click(chosen === "Keep mine (upload)" ? $("modal-alt") : $("modal-force"));
      await settle();
      const runs = calls
        .filter((call) => call.name.startsWith("do_sync"))
        .map((call) => [call.name, call.args]);
      expect(runs).toEqual([first, forced, [first[0], { target: "mods" }]]);
      expect(statusLine().textContent).toBe("Save taken.");
    },
  );
});

describe("both sides changed", () => {
  const at = Math.floor(Date.now() / 1000) - 150;
  const sideRows = () =>
    Array.from(document.querySelectorAll("#modal-details .sides tbody tr"), (row) =>
      Array.from(row.children, (cell) => cell.textContent),
    );
  test.each([
    [
      "save",
      { time: at, lifetime_earnings: 99000, day: 12, written_by: null },
      { time: at + 1, lifetime_earnings: 1200.4, day: 9, written_by: "Ann" },
      null,
      "Your save and the cloud save have both changed since your last sync.",
      [
        ["Last changed", formatMoment(at), formatMoment(at + 1)],
        ["Written by", "\u2013", "Ann"],
        ["Lifetime earnings", "99,000", "1,200"],
        ["In-game day", "12", "9"],
      ],
      ["Keep one of them; the other is kept as a restore point."],
    ],
    [
      "mods",
      { time: at, file_count: 1204, byte_size: 478_000_000 },
      { time: at + 1, file_count: 1, byte_size: 640, written_by: "Ann" },
      1203,
      "Your mods and the cloud mods have both changed since your last sync.",
      [
        ["Last changed", formatMoment(at), formatMoment(at + 1)],
        ["Written by", "\u2013", "Ann"],
        ["Files", "1,204", "1"],
        ["Size", "478 MB", "640 bytes"],
      ],
      ["1,203 files differ.", "Keep one of them; the other is kept as a restore point."],
    ],
    [
      "mods, with only their times known",
      { time: at },
      { time: null },
      null,
      "Your mods and the cloud mods have both changed since your last sync.",
      [["Last changed", formatMoment(at), "\u2013"]],
      ["Keep one of them; the other is kept as a restore point."],
    ],
  ])(
    "%s: each side as far as it is known",
    async (name, local, cloud, differ, body, rows, notes) => {
      const folder = name.startsWith("mods") ? "mods" : "save";
      await load({
        do_sync_pull: () => ({
          ...refused("Both changed.", "both_changed", folder),
          refusal: {
            folder,
            reason: "both_changed",
            text: "Both changed.",
            local,
            cloud,
            files_differ: differ,
          },
        }),
      });
      click(document.querySelector(`.card-fetch[data-target="${folder}"]`)!);
      await settle();
      expect($("modal-body").textContent).toBe(body);
      expect(sideRows()).toEqual(rows);
      expect(
        Array.from(
          document.querySelectorAll("#modal-details .modal-note"),
          (note) => note.textContent,
        ),
      ).toEqual(notes);
      click($("modal-cancel"));
      await settle();
      expect(statusLine().textContent).toBe("Fetch cancelled.");
    },
  );
});

describe("automatic fetch at load", () => {
  const both = { save_path: "/s", mods_path: "/m" };
  test.each([
    ["cloud folder", { ...both, cloud_path: "/c" }, true],
    [
      "all three Supabase fields",
      { ...both, supabase_url: "u", supabase_key: "k", bucket_name: "b" },
      true,
    ],
    ["two of three Supabase fields", { ...both, supabase_url: "u", supabase_key: "k" }, false],
    [
      "a Supabase field of blanks",
      { ...both, supabase_url: "u", supabase_key: " ", bucket_name: "b" },
      false,
    ],
    ["no cloud side", both, false],
    ["cloud folder of blanks", { ...both, cloud_path: "  " }, false],
    ["mods folder missing", { save_path: "/s", cloud_path: "/c" }, false],
    ["save folder of blanks", { ...both, save_path: " ", cloud_path: "/c" }, false],
  ])("%s", async (_name, config, fetches) => {
    await load({
      get_config: () => config,
      do_sync_pull: () => ({ ok: true, message: "Save fetched from cloud." }),
    });
    const pulls = calls.filter((call) => call.name === "do_sync_pull");
    if (fetches) {
      expect(pulls).toEqual([
        { name: "do_sync_pull", args: {}, statusAtCall: "Checking for updates..." },
      ]);
      expect(statusLine().textContent).toBe("Save fetched from cloud.");
      expect(namesCalled().slice(-1)).toEqual(["get_sync_status"]);
    } else {
      expect(pulls).toEqual([]);
    }
  });

  test("an error is told on the status line and on both cards", async () => {
    const missing = "Cloud folder /c not found \u2013 is it mounted?";
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => {
        throw missing;
      },
    });
    expect(statusLine().textContent).toBe("Could not check for updates: " + missing);
    expect(statusLine().className).toBe("status error");
    for (const badge of [$("save-badge"), $("mods-badge")]) {
      expect(badge.textContent).toBe("Could not check the cloud: " + missing);
      expect(badge.title).toBe(missing);
    }
    expect($("modal-overlay").classList.contains("hidden")).toBe(true);
  });

  test("a cloud the status cannot read shows its reason on the cards and under Paths saved.", async () => {
    const reason = 'Bucket "savez" not found';
    await load({
      get_sync_status: () => ({ save_local_mtime: 1, cloud_error: reason }),
      set_config: () => ({ warnings: [] }),
    });
    expect($("save-badge").textContent).toBe(`Could not check the cloud: ${reason}`);
    expect($("mods-badge").title).toBe(reason);
    click($("save-config"));
    await settle();
    expect(statusLine().firstChild?.textContent).toBe("Paths saved.");
    expect(statusLine().querySelector(".status-warning")?.textContent).toBe(
      `The cloud could not be read: ${reason}`,
    );
  });

  test.each([
    ["behind", "Not fetched: the cloud save appears to be behind your local save."],
    [
      "both_changed",
      "Not fetched: your save changed here and in the cloud since your last sync \u2013 fetch or upload it to choose which to keep.",
    ],
  ])("a refusal (%s) is told, with no dialog and nothing forced", async (reason, line) => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => refused("asked", reason),
    });
    expect(statusLine().textContent).toBe(line);
    expect($("modal-overlay").classList.contains("hidden")).toBe(true);
    expect(calls.filter((call) => call.name === "do_sync_pull")).toHaveLength(1);
  });

  test("load order: settings, status, then the fetch", async () => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => ({ ok: true, message: "m" }),
    });
    expect(namesCalled()).toEqual([
      "get_config",
      "get_run_at_login",
      "get_sync_status",
      "do_sync_pull",
      "get_sync_status",
    ]);
  });
});

// A command answer the test gives when it chooses.
function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const operationButtons = () => [
  ...document.querySelectorAll<HTMLButtonElement>(
    "#sync-pull, #sync-push, .card-fetch, .card-upload",
  ),
];
const progressShown = () => !$("sync-progress").classList.contains("hidden");
const cancelButton = () => $<HTMLButtonElement>("cancel-operation");
const dialogShown = () => !$("modal-overlay").classList.contains("hidden");
const key = (name: string, shiftKey = false) =>
  document.activeElement!.dispatchEvent(
    new KeyboardEvent("keydown", { key: name, shiftKey, bubbles: true, cancelable: true }),
  );

function progress(overrides: Partial<ProgressEvent>): ProgressEvent {
  return {
    phase: "download",
    item: "Mods.zip",
    bytes_done: 0,
    bytes_total: null,
    files_done: 0,
    files_total: null,
    cancellable: true,
    ...overrides,
  };
}

describe("one operation at a time", () => {
  test("progress reports show phase, figures and share only while a fetch runs", async () => {
    const pull = deferred();
    await load({ do_sync_pull: () => pull.promise });
    progressListener!(progress({ bytes_done: 1e6, bytes_total: 2e6 }));
    expect(progressShown()).toBe(false);
    expect($("progress-text").textContent).toBe("");

    click($("sync-pull"));
    await settle();
    expect(progressShown()).toBe(true);
    expect($("progress-track").classList.contains("indeterminate")).toBe(true);
    expect(cancelButton().disabled).toBe(false);
    for (const [event, text, width, cancellable] of [
      [
        progress({ bytes_done: 12.3e6, bytes_total: 48e6 }),
        "Downloading Mods.zip \u2013 12.3 of 48.0 MB",
        "25.6%",
        true,
      ],
      [
        progress({ phase: "unpack", files_done: 1204, files_total: 3000 }),
        "Unpacking \u2013 1,204 of 3,000 files",
        "40.1%",
        true,
      ],
      [
        progress({
          phase: "upload",
          item: "Save.zip",
          bytes_done: 5e6,
          bytes_total: 5e6,
          cancellable: false,
        }),
        "Uploading Save.zip \u2013 5.0 of 5.0 MB",
        "100%",
        false,
      ],
      [progress({ phase: "copy", files_done: 7 }), "Copying \u2013 7 files", "", true],
    ] as const) {
      progressListener!(event);
      expect($("progress-text").textContent).toBe(text);
      expect($("progress-fill").style.width).toBe(width);
      expect($("progress-track").classList.contains("indeterminate")).toBe(width === "");
      expect(cancelButton().disabled).toBe(!cancellable);
    }
    expect(statusLine().textContent).toBe("Fetching...");

    pull.resolve({ ok: true, message: "Mods fetched from Supabase." });
    await settle();
    expect(progressShown()).toBe(false);
    progressListener!(progress({ bytes_done: 1e6, bytes_total: 2e6 }));
    expect($("progress-text").textContent).toBe("");
  });

  type End =
    | "success"
    | "error"
    | "cancelled"
    | "warning, cancel"
    | "warning, confirm"
    | "warning, confirm, error";
  test.each<[End, string, string]>([
    ["success", "Save fetched from Supabase.", "status"],
    ["error", "Error: Connection refused", "status error"],
    ["cancelled", "Fetch cancelled.", "status"],
    ["warning, cancel", "Fetch cancelled.", "status"],
    ["warning, confirm", "Save fetched from Supabase.", "status"],
    ["warning, confirm, error", "Error: Connection refused", "status error"],
  ])("buttons are disabled while running and back after: %s", async (end, line, classes) => {
    const answers = [deferred(), deferred()];
    let served = 0;
    await load({ do_sync_pull: () => answers[served++].promise });
    click(document.querySelector('.card-fetch[data-target="save"]')!);
    await settle();
    expect(operationButtons().map((button) => button.disabled)).toEqual(Array(6).fill(true));

    const fail = (text: string) => answers[served - 1].reject(text);
    if (end === "success") answers[0].resolve({ ok: true, message: line });
    else if (end === "error") fail("Connection refused");
    else if (end === "cancelled") fail("Fetch cancelled.");
    else {
      answers[0].resolve(refused("less progress"));
      await settle();
      expect(dialogShown()).toBe(true);
      expect(progressShown()).toBe(false);
      expect(operationButtons().every((button) => button.disabled)).toBe(true);
      click($(end === "warning, cancel" ? "modal-cancel" : "modal-force"));
      await settle();
      if (end !== "warning, cancel") {
        expect(progressShown()).toBe(true);
        expect(operationButtons().every((button) => button.disabled)).toBe(true);
        if (end === "warning, confirm") answers[1].resolve(done(line));
        else fail("Connection refused");
      }
    }
    await settle();
    expect(statusLine().textContent).toBe(line);
    expect(statusLine().className).toBe(classes);
    expect(operationButtons().map((button) => button.disabled)).toEqual(Array(6).fill(false));
    expect(progressShown()).toBe(false);
  });

  test("a second click while one runs does nothing, whichever button", async () => {
    const pull = deferred();
    await load({
      do_sync_pull: () => pull.promise,
      do_sync_push: () => ({ ok: true, message: "m" }),
    });
    calls = [];
    click($("sync-pull"));
    await settle();
    // Disabled buttons ignore real clicks; these reach the handlers anyway, as a script's would.
    for (const button of operationButtons()) {
      button.disabled = false;
      click(button);
    }
    await settle();
    expect(namesCalled()).toEqual(["do_sync_pull"]);
    pull.resolve({ ok: true, message: "done" });
    await settle();
    click($("sync-push"));
    await settle();
    expect(namesCalled()).toEqual([
      "do_sync_pull",
      "get_sync_status",
      "do_sync_push",
      "get_sync_status",
    ]);
  });

  test("Cancel asks the backend once and a cancelled answer is shown plainly", async () => {
    const push = deferred();
    await load({ do_sync_push: () => push.promise, cancel_operation: () => null });
    calls = [];
    click($("sync-push"));
    await settle();
    click(cancelButton());
    click(cancelButton());
    await settle();
    expect(namesCalled()).toEqual(["do_sync_push", "cancel_operation"]);
    expect(calls[1].args).toEqual({});
    expect(cancelButton().disabled).toBe(true);
    // A report after the cancel does not offer the button again.
    progressListener!(progress({ phase: "pack", files_done: 3, files_total: 9 }));
    expect(cancelButton().disabled).toBe(true);
    push.reject("Upload cancelled.");
    await settle();
    expect(statusLine().textContent).toBe("Upload cancelled.");
    expect(statusLine().className).toBe("status");
  });

  test("the automatic fetch counts as the running operation and can be cancelled", async () => {
    const pull = deferred();
    const loaded = load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => pull.promise,
      cancel_operation: () => null,
    });
    await settle();
    expect(operationButtons().every((button) => button.disabled)).toBe(true);
    expect(progressShown()).toBe(true);
    click($("sync-push"));
    click(cancelButton());
    await settle();
    expect(
      namesCalled().filter((name) => name.startsWith("do_") || name === "cancel_operation"),
    ).toEqual(["do_sync_pull", "cancel_operation"]);
    pull.reject("Fetch cancelled.");
    await loaded;
    expect(statusLine().textContent).toBe("Fetch cancelled.");
    expect(operationButtons().every((button) => !button.disabled)).toBe(true);
  });
});

describe("warning dialog", () => {
  async function openDialog(overrides: Record<string, Handler> = {}) {
    await load({
      do_sync_pull: (args) =>
        args.force ? done("Save fetched from Supabase.") : refused("less progress"),
      ...overrides,
    });
    $("sync-pull").focus();
    click($("sync-pull"));
    await settle();
    expect(dialogShown()).toBe(true);
  }

  test("takes focus onto Cancel and keeps Tab inside", async () => {
    await openDialog();
    expect(document.activeElement).toBe($("modal-cancel"));
    const seen = [];
    for (const shift of [false, false, false, true, true]) {
      key("Tab", shift);
      seen.push(document.activeElement?.id);
    }
    expect(seen).toEqual([
      "modal-force",
      "modal-cancel",
      "modal-force",
      "modal-cancel",
      "modal-force",
    ]);
    $("save-path").focus();
    expect(document.activeElement).toBe($("modal-cancel"));
  });

  test("Escape cancels and sends nothing more", async () => {
    await openDialog();
    calls = [];
    key("Escape");
    await settle();
    expect(dialogShown()).toBe(false);
    expect(calls).toEqual([]);
    expect(statusLine().textContent).toBe("Fetch cancelled.");
    // The dialog's keys are gone with it.
    $("sync-pull").focus();
    key("Escape");
    expect(statusLine().textContent).toBe("Fetch cancelled.");
  });

  test("double click on the main button and on the confirm sends one forced fetch", async () => {
    await load({
      do_sync_pull: (args) =>
        args.force || args.target === "mods"
          ? done("Save fetched from Supabase.", args.force ? "fetched" : "nothing_new")
          : refused("less progress"),
    });
    calls = [];
    click($("sync-pull"));
    click($("sync-pull"));
    await settle();
    click($("sync-pull"));
    click($("modal-force"));
    click($("modal-force"));
    await settle();
    expect(calls.filter((call) => call.name === "do_sync_pull").map((call) => call.args)).toEqual([
      {},
      { target: "save", force: true },
      { target: "mods" },
    ]);
    expect(statusLine().textContent).toBe("Save fetched from Supabase.");
  });
});

describe("page frame", () => {
  test("the status line sits in the bar fixed to the window's bottom, after the progress", async () => {
    await load();
    const bar = $("status-bar");
    expect(bar.contains(statusLine())).toBe(true);
    expect(bar.contains($("sync-progress"))).toBe(true);
    expect(statusLine().className).toBe("status");
    expect(document.querySelector(".container")!.contains(bar)).toBe(false);
  });

  test.each([
    [
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0",
      "Win32",
      "Run Quindle at Windows startup (auto-fetch latest save)",
      "Quindle starts with Windows through its shortcut in the Startup folder:",
      ["C:\\...\\Schedule I\\Saves\\ID", "C:\\...\\Schedule I\\mods"],
    ],
    [
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
      "Linux x86_64",
      "Run Quindle at login (auto-fetch latest save)",
      "Quindle starts at login through its quindle.desktop entry in the autostart folder:",
      [
        "\u2026/steamapps/compatdata/3164500/pfx/\u2026/Saves/ID",
        "\u2026/steamapps/common/Schedule I/Mods",
      ],
    ],
  ])("desktop words for %s", async (agent, platform, caption, hint, placeholders) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    await load();
    expect($("run-at-startup-caption").textContent).toBe(caption);
    expect($("startup-hint").textContent).toBe(hint);
    expect($("open-startup").textContent).toBe("Open Startup folder");
    expect([input("save-path").placeholder, input("mods-path").placeholder]).toEqual(placeholders);
    vi.restoreAllMocks();
  });
});

describe("restore points", () => {
  const now = () => Math.floor(Date.now() / 1000);
  const point = (
    id: string,
    folder: string,
    why: string,
    when: number,
    earnings: number | null,
    side = "local",
  ) => ({
    id,
    folder,
    side,
    path: `/game/${folder}`,
    when,
    why,
    file_count: 3,
    byte_size: 10,
    lifetime_earnings: earnings,
  });
  const cloudConfig = { save_path: "/s", mods_path: "/m", cloud_path: "/c" };

  test("a fetch that replaced folders offers Undo, which restores what it kept", async () => {
    await load({
      do_sync_pull: () => ({
        ok: true,
        message: "Save fetched from cloud. Mods fetched from cloud.",
        folders: [
          { folder: "save", outcome: "fetched", restore_point: "999999999999997-0000000a" },
          { folder: "mods", outcome: "fetched", restore_point: "999999999999998-0000000b" },
        ],
        refusal: null,
      }),
      restore_point: (args) => ({
        ok: true,
        message:
          args.id === "999999999999997-0000000a"
            ? "Save restored from X."
            : "Mods restored from Y.",
      }),
    });
    expect($("undo-fetch").classList.contains("hidden")).toBe(true);
    click($("sync-pull"));
    await settle();
    expect(statusLine().textContent).toBe("Save fetched from cloud. Mods fetched from cloud.");
    expect($("undo-fetch").classList.contains("hidden")).toBe(false);
    calls = [];
    click($("undo-fetch"));
    await settle();
    expect(calls.map((call) => [call.name, call.args])).toEqual([
      ["restore_point", { id: "999999999999997-0000000a" }],
      ["restore_point", { id: "999999999999998-0000000b" }],
      ["get_sync_status", {}],
    ]);
    expect(calls[0].statusAtCall).toBe("Restoring...");
    expect(statusLine().textContent).toBe("Save restored from X. Mods restored from Y.");
    expect($("undo-fetch").classList.contains("hidden")).toBe(true);
  });

  test("a fetch all stopped after the save tells both and offers Undo of the save", async () => {
    await load({
      do_sync_pull: () => ({
        ok: false,
        message: "Save fetched from cloud. Mods: cancelled.",
        folders: [
          { folder: "save", outcome: "fetched", restore_point: "999999999999997-0000000a" },
        ],
        refusal: null,
        stopped: { folder: "mods", cancelled: true, error: "Cancelled." },
      }),
    });
    click($("sync-pull"));
    await settle();
    expect(statusLine().textContent).toBe("Save fetched from cloud. Mods: cancelled.");
    expect(statusLine().className).toBe("status");
    expect($("undo-fetch").classList.contains("hidden")).toBe(false);
  });

  test.each([
    [
      "nothing was replaced",
      {
        ok: true,
        message: "Nothing new to fetch \u2013 you already have the latest version.",
        folders: [{ folder: "save", outcome: "nothing_new", restore_point: null }],
        refusal: null,
      },
    ],
    ["no local folder was there", done("Save fetched from cloud.")],
  ])("no Undo when %s", async (_name, answer) => {
    await load({ get_config: () => cloudConfig, do_sync_pull: () => answer });
    expect(statusLine().textContent).toBe(answer.message);
    expect($("undo-fetch").classList.contains("hidden")).toBe(true);
  });

  test("the automatic fetch offers Undo too, and a new status line withdraws it", async () => {
    await load({
      get_config: () => cloudConfig,
      do_sync_pull: () =>
        done("Save fetched from Supabase.", "fetched", "999999999999999-0000000c"),
      set_config: () => null,
    });
    expect($("undo-fetch").classList.contains("hidden")).toBe(false);
    click($("save-config"));
    await settle();
    expect(statusLine().textContent).toBe("Paths saved.");
    expect($("undo-fetch").classList.contains("hidden")).toBe(true);
  });

  test("the dialog lists points, keeps focus inside and restores after confirming", async () => {
    const listed = [
      point("000001800000002-0000000c", "save", "before upload", 1_800_000_002, null, "bucket"),
      point("000001800000001-0000000b", "mods", "before fetch from Supabase", 1_800_000_001, null),
      point("000001800000000-0000000a", "save", "before fetch from cloud", 1_800_000_000, 1200.4),
    ];
    await load({
      list_restore_points: () => listed,
      restore_point: () => ({ ok: true, message: "Save restored from then." }),
    });
    $("open-restore-points").focus();
    click($("open-restore-points"));
    await settle();
    expect($("restore-overlay").classList.contains("hidden")).toBe(false);
    const rows = Array.from(document.querySelectorAll("#restore-list .restore-item"));
    // Points a second apart, in the same minute, read apart.
    expect(rows.map((row) => row.querySelector(".restore-what")?.textContent)).toEqual([
      `Cloud save \u00b7 ${formatMoment(1_800_000_002)}`,
      `Mods \u00b7 ${formatMoment(1_800_000_001)}`,
      `Save \u00b7 ${formatMoment(1_800_000_000)}`,
    ]);
    expect(rows.map((row) => row.querySelector(".restore-why")?.textContent)).toEqual([
      "before upload \u00b7 3 files, 10 bytes",
      "before fetch from Supabase \u00b7 3 files, 10 bytes",
      "before fetch from cloud \u00b7 lifetime earnings 1,200 \u00b7 3 files, 10 bytes",
    ]);

    // Tab from the last button wraps to the first, Shift+Tab from the first to the last.
    const buttons = Array.from(document.querySelectorAll<HTMLElement>("#restore-overlay button"));
    expect(document.activeElement).toBe($("restore-close"));
    const tab = (shiftKey: boolean) =>
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true }));
    tab(false);
    expect(document.activeElement).toBe(buttons[0]);
    tab(true);
    expect(document.activeElement).toBe(buttons[buttons.length - 1]);

    calls = [];
    click(rows[2].querySelector("button")!);
    await settle();
    expect($("restore-overlay").classList.contains("hidden")).toBe(true);
    expect($("modal-overlay").classList.contains("hidden")).toBe(false);
    expect($("modal-force").textContent).toBe("Restore");
    expect($("modal-body").textContent).toContain(`Save \u00b7 ${formatMoment(1_800_000_000)}`);
    expect(document.activeElement).toBe($("modal-cancel"));
    tab(false);
    expect(document.activeElement).toBe($("modal-force"));
    tab(false);
    expect(document.activeElement).toBe($("modal-cancel"));
    expect(calls).toEqual([]);
    click($("modal-force"));
    await settle();
    expect(namesCalled()).toEqual(["restore_point", "get_sync_status"]);
    expect(calls[0].args).toEqual({ id: "000001800000000-0000000a" });
    expect(statusLine().textContent).toBe("Save restored from then.");
    expect(document.activeElement).toBe($("open-restore-points"));
  });

  test("a point of a folder set before is listed apart and goes back there only when asked", async () => {
    const moved = {
      ...point("000001800000000-0000000a", "save", "before fetch from cloud", 1_800_000_000, null),
      path: "/old/saves",
      current: false,
    };
    const here = {
      ...point("000001800000001-0000000b", "save", "before restore", 1_800_000_001, null),
      current: true,
    };
    const refusal = {
      reason: "moved",
      folder: "save",
      path: "/old/saves",
      configured: "/game/save",
      text: "This point was taken from /old/saves, not the save folder set now.",
    };
    await load({
      list_restore_points: () => [here, moved],
      restore_point: (args) =>
        args.to_recorded_path
          ? { ok: true, message: "Save restored from then to /old/saves." }
          : { ok: false, refusal },
    });
    click($("open-restore-points"));
    await settle();
    const items = Array.from(document.querySelectorAll("#restore-list li"));
    expect(items.map((item) => item.className)).toEqual([
      "restore-item",
      "restore-group",
      "restore-item",
    ]);
    expect(items[1].textContent).toBe("Other folders");
    expect(items[2].querySelector(".restore-path")?.textContent).toBe("/old/saves");

    const restoreMoved = async () => {
      click(items[2].querySelector("button")!);
      await settle();
      calls = [];
      click($("modal-force"));
      await settle();
    };
    // Turned down: nothing is restored.
    await restoreMoved();
    expect($("modal-body").textContent).toBe(refusal.text);
    expect($("modal-force").textContent).toBe("Restore there");
    click($("modal-cancel"));
    await settle();
    expect(calls.map((call) => call.args)).toEqual([{ id: moved.id }]);
    expect(statusLine().textContent).toBe("Restore cancelled.");

    // Confirmed: asked again, this time to the path it was taken from.
    click($("open-restore-points"));
    await settle();
    await restoreMoved();
    click($("modal-force"));
    await settle();
    expect(calls.filter((call) => call.name === "restore_point").map((call) => call.args)).toEqual([
      { id: moved.id },
      { id: moved.id, to_recorded_path: true },
    ]);
    expect(statusLine().textContent).toBe("Save restored from then to /old/saves.");
  });

  test("cancelling the confirmation restores nothing; an empty list says so", async () => {
    let listed = [point("000001800000000-0000000a", "save", "before restore", 1_800_000_000, null)];
    await load({ list_restore_points: () => listed });
    click($("open-restore-points"));
    await settle();
    click(document.querySelector("#restore-list button")!);
    await settle();
    calls = [];
    click($("modal-cancel"));
    await settle();
    expect(calls).toEqual([]);
    expect(statusLine().textContent).toBe("Restore cancelled.");

    listed = [];
    click($("open-restore-points"));
    await settle();
    expect($("restore-list").textContent).toBe("No restore points yet.");
    click($("restore-close"));
    await settle();
    expect($("restore-overlay").classList.contains("hidden")).toBe(true);
    expect($("restore-list").children).toHaveLength(0);
  });
});

describe("play sessions", () => {
  const today = Math.floor(Date.now() / 1000) - 60;
  const since = momentInSentence(today);
  const session = (live: boolean, this_pc: boolean) => ({
    ...empty_status,
    session: { player: "Ann", since: today, renewed: today, live, this_pc },
  });

  test.each([
    [session(true, false), `Ann is playing since ${since}`, false, true],
    [session(true, true), `Ann is playing on this PC since ${since}`, false, false],
    [
      session(false, false),
      `Ann's session since ${since} has gone quiet \u2013 that PC may have crashed`,
      true,
      true,
    ],
  ])("the save card tells who is playing: %#", async (status, text, quiet, releasable) => {
    await load({ get_sync_status: () => status });
    expect($("session-note").classList.contains("hidden")).toBe(false);
    expect($("session-text").textContent).toBe(text);
    expect($("session-note").classList.contains("quiet")).toBe(quiet);
    expect($("release-session").classList.contains("hidden")).toBe(!releasable);
  });

  test("no session, no line", async () => {
    await load({ get_sync_status: () => ({ ...empty_status, session: null }) });
    expect($("session-note").classList.contains("hidden")).toBe(true);
  });

  test("Release asks first, then frees the session and says so", async () => {
    let released = false;
    await load({
      get_sync_status: () => (released ? empty_status : session(false, false)),
      release_session: () => {
        released = true;
        return { ok: true, message: "Released the session of Ann, playing since x." };
      },
    });
    click($("release-session"));
    await settle();
    expect($("modal-body").textContent).toContain(
      `Ann's session (since ${formatMoment(today)}) has gone quiet`,
    );
    expect(namesCalled()).not.toContain("release_session");
    click($("modal-force"));
    await settle();
    expect(namesCalled()).toContain("release_session");
    expect(statusLine().textContent).toBe("Released the session of Ann, playing since x.");
    expect($("session-note").classList.contains("hidden")).toBe(true);
  });

  test("a game that ended before its upload is offered for upload instead of a fetch", async () => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      get_sync_status: () => ({ ...empty_status, pending_upload: { since: today } }),
      do_sync_push: () => done("Save uploaded to cloud.", "uploaded"),
    });
    expect(namesCalled()).not.toContain("do_sync_pull");
    expect($("pending-upload").classList.contains("hidden")).toBe(false);
    expect($("pending-text").textContent).toBe(
      `The game started ${since} ended before its upload.`,
    );
    expect($("upload-pending").classList.contains("hidden")).toBe(false);
    expect(statusLine().textContent).toBe(
      "Your last game ended before its upload \u2013 upload it before you fetch.",
    );
    click($("upload-pending"));
    await settle();
    expect(calls.find((call) => call.name === "do_sync_push")?.args).toEqual({});
  });

  test("a game still running after its wrap was killed is neither fetched over nor uploaded", async () => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      get_sync_status: () => ({
        ...empty_status,
        pending_upload: { since: today, game_running: true },
      }),
    });
    expect(namesCalled()).not.toContain("do_sync_pull");
    expect($("pending-text").textContent).toBe(
      `The game started ${since} still runs, but the wrap that would upload it afterwards has ` +
        "ended \u2013 upload once you have quit the game.",
    );
    expect($("upload-pending").classList.contains("hidden")).toBe(true);
    expect(statusLine().textContent).toBe(
      "Your game still runs without its upload \u2013 upload once you have quit it.",
    );
  });

  test("an upload held off by a friend's game can be forced", async () => {
    const text = "Ann is playing right now \u2013 uploading now would overwrite that session";
    await load({
      do_sync_push: (args) => (args.force ? done("Save uploaded.") : refused(text, "session")),
    });
    click($("sync-push"));
    await settle();
    expect($("modal-body").textContent).toBe(text);
    expect($("modal-force").textContent).toBe("Upload anyway");
    click($("modal-force"));
    await settle();
    expect(calls.filter((call) => call.name === "do_sync_push").map((call) => call.args)).toEqual([
      {},
      { target: "save", force: true },
      { target: "mods" },
    ]);
  });

  test("the player name is saved with the settings", async () => {
    await load({ set_config: () => null });
    input("player-name").value = " Ann ";
    click($("save-config"));
    await settle();
    expect(calls.find((call) => call.name === "set_config")?.args).toMatchObject({
      config: { player_name: "Ann" },
    });
  });
});
