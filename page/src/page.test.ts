import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { invoke } from "./bridge";
import { formatTime } from "./format";
import { setBadge, start, type RunningPage } from "./page";

vi.mock("./bridge", () => ({ invoke: vi.fn() }));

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
};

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
    [false, false, "", "status-badge"],
    [true, false, "Newer locally \u2013 ready to upload", "status-badge badge-push"],
    [false, true, "Newer in cloud \u2013 fetch", "status-badge badge-pull"],
    [true, true, "Newer locally \u2013 ready to upload", "status-badge badge-push"],
  ])("local %s, cloud %s", (localNewer, cloudNewer, text, classes) => {
    const badge = $("save-badge");
    badge.className = "status-badge badge-pull stale";
    badge.textContent = "old";
    setBadge(badge, localNewer, cloudNewer);
    expect(badge.textContent).toBe(text);
    expect(badge.className).toBe(classes);
  });
});

describe("settings", () => {
  test("load fills the fields as stored and restores the run-at-startup tick", async () => {
    localStorage.setItem("quindle_run_at_startup", "true");
    await load({
      get_config: () => ({
        save_path: "  /saves ",
        mods_path: null,
        cloud_path: "/cloud",
        supabase_url: "",
        supabase_key: "k",
        bucket_name: null,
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

  test("the checkbox only writes page storage and the status line", async () => {
    await load();
    calls = [];
    const box = input("run-at-startup");
    for (const [ticked, stored, line] of [
      [
        true,
        "true",
        "Remember to save paths. On next boot Quindle will run at startup (if you added it to Startup).",
      ],
      [false, "false", "Quindle will no longer run at startup."],
    ] as const) {
      box.checked = ticked;
      box.dispatchEvent(new Event("change"));
      expect(localStorage.getItem("quindle_run_at_startup")).toBe(stored);
      expect(statusLine().textContent).toBe(line);
      expect(statusLine().className).toBe("status");
    }
    expect(calls).toEqual([]);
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

  const warning =
    "Save fetch refused. PROGRESS_WARNING: Cloud save has less progress.\n\nLocal: 900\nCloud: 10 ";

  test.each([
    ["card-fetch", "do_sync_pull", "Fetch anyway"],
    ["card-upload", "do_sync_push", "Upload anyway"],
  ])(
    "%s: a warning anywhere in the text asks, and confirming repeats with force",
    async (cls, command, label) => {
      await load({
        [command]: (args) => {
          if (!args.force) throw warning;
          return { ok: true, message: "Save done." };
        },
      });
      calls = [];
      click(document.querySelector(`.${cls}[data-target="save"]`)!);
      await settle();
      expect($("modal-overlay").classList.contains("hidden")).toBe(false);
      expect($("modal-body").textContent).toBe(
        "Save fetch refused.  Cloud save has less progress.\n\nLocal: 900\nCloud: 10",
      );
      expect($("modal-force").textContent).toBe(label);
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
    await load({
      [command]: () => {
        throw "PROGRESS_WARNING: careful";
      },
    });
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

  test.each([
    ["an error", "Mods path is not set"],
    ["a progress warning", "PROGRESS_WARNING: less progress"],
  ])("%s clears the status line without a dialog", async (_name, error) => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => {
        throw error;
      },
    });
    expect(statusLine().textContent).toBe("");
    expect(statusLine().className).toBe("status");
    expect($("modal-overlay").classList.contains("hidden")).toBe(true);
  });

  test("load order: settings, status, then the fetch", async () => {
    await load({
      get_config: () => ({ save_path: "/s", mods_path: "/m", cloud_path: "/c" }),
      do_sync_pull: () => ({ ok: true, message: "m" }),
    });
    expect(namesCalled()).toEqual([
      "get_config",
      "get_sync_status",
      "do_sync_pull",
      "get_sync_status",
    ]);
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
  ) => ({
    id,
    folder,
    path: `/game/${folder}`,
    when,
    why,
    file_count: 3,
    byte_size: 10,
    lifetime_earnings: earnings,
  });
  const cloudConfig = { save_path: "/s", mods_path: "/m", cloud_path: "/c" };

  test("a fetch that replaced folders offers Undo, which restores what it kept", async () => {
    const older = point("000001700000000-00000001", "save", "before fetch from cloud", 1, 10);
    let kept: unknown[] = [older];
    await load({
      do_sync_pull: () => {
        kept = [
          point("999999999999998-0000000b", "mods", "before fetch from cloud", now(), null),
          point("999999999999997-0000000a", "save", "before fetch from cloud", now(), 1200),
          older,
        ];
        return { ok: true, message: "Save fetched from cloud. Mods fetched from cloud." };
      },
      list_restore_points: () => kept,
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

  test.each([
    [
      "nothing was replaced",
      "Nothing new to fetch \u2013 you already have the latest version.",
      [],
    ],
    [
      "only older points",
      "Save fetched from cloud.",
      [point("000000000000001-00000001", "save", "before fetch from cloud", 5, 1)],
    ],
    ["no local folder was there", "Save fetched from cloud.", []],
  ])("no Undo when %s", async (_name, message, listed) => {
    await load({
      get_config: () => cloudConfig,
      do_sync_pull: () => ({ ok: true, message }),
      list_restore_points: () => listed,
    });
    expect(statusLine().textContent).toBe(message);
    expect($("undo-fetch").classList.contains("hidden")).toBe(true);
  });

  test("the automatic fetch offers Undo too, and a new status line withdraws it", async () => {
    await load({
      get_config: () => cloudConfig,
      do_sync_pull: () => ({ ok: true, message: "Save fetched from Supabase." }),
      list_restore_points: () => [
        point("999999999999999-0000000c", "save", "before fetch from Supabase", now(), 7),
      ],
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
      point("000001800000002-0000000c", "save", "cloud save before upload", 1_800_000_002, null),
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
    expect(rows.map((row) => row.querySelector(".restore-what")?.textContent)).toEqual([
      `Cloud save \u00b7 ${formatTime(1_800_000_002)}`,
      `Mods \u00b7 ${formatTime(1_800_000_001)}`,
      `Save \u00b7 ${formatTime(1_800_000_000)}`,
    ]);
    expect(rows.map((row) => row.querySelector(".restore-why")?.textContent)).toEqual([
      "cloud save before upload",
      "before fetch from Supabase",
      "before fetch from cloud \u00b7 lifetime earnings 1200",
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
    expect($("modal-body").textContent).toContain(`Save \u00b7 ${formatTime(1_800_000_000)}`);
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
