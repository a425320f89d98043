import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CommandError, invoke, onProgress } from "./bridge";
import { start, type RunningPage } from "./page";

vi.mock("./bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./bridge")>()),
  invoke: vi.fn(),
  onProgress: vi.fn(),
}));

type Handler = (args: Record<string, unknown>) => unknown;

const pageHtml = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const click = (target: Element) => target.dispatchEvent(new MouseEvent("click", { bubbles: true }));
const statusLine = () => $("sync-status");
// The status line's own words, without the lines added under them.
const statusWords = () => statusLine().firstChild?.textContent ?? "";
const hints = () =>
  Array.from(statusLine().querySelectorAll(".status-hint"), (line) => line.textContent);

let calls: { name: string; args: Record<string, unknown> }[];
let running: RunningPage | undefined;

async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

// The page started against a fake backend: each command answers from `handlers`; a thrown value
// is the command's rejection.
async function load(handlers: Record<string, Handler>) {
  const all: Record<string, Handler> = {
    get_config: () => ({}),
    get_sync_status: () => ({}),
    ...handlers,
  };
  vi.mocked(invoke).mockImplementation(async (name: string, args: object = {}) => {
    calls.push({ name, args: args as Record<string, unknown> });
    const handler = all[name];
    if (!handler) throw `Command ${name} not found`;
    return handler(args as Record<string, unknown>);
  });
  vi.mocked(onProgress).mockImplementation(() => () => {});
  running = await start();
  await settle();
}

beforeEach(() => {
  document.body.innerHTML = new DOMParser().parseFromString(pageHtml, "text/html").body.innerHTML;
  calls = [];
});

afterEach(() => {
  running?.stop();
  running = undefined;
});

const sql =
  `create policy "Quindle insert saves" on storage.objects for insert to anon with check (bucket_id = 'saves');\n` +
  `create policy "Quindle update saves" on storage.objects for update to anon using (bucket_id = 'saves');`;
const check = {
  ok: false,
  rights: [
    { right: "list", works: true, line: "List the bucket: works" },
    { right: "create", works: false, line: "Create an object: the key may not" },
    { right: "overwrite", works: null, line: "Overwrite an object: could not be told" },
  ],
  sql,
  lines: [
    'Supabase https://xyz.supabase.co, bucket "saves"',
    "The key is the anon key.",
    "List the bucket: works",
    "Create an object: the key may not",
    "Overwrite an object: could not be told",
    "To let the key do what it may not, paste this:",
    sql,
  ],
};

describe("Check connection", () => {
  test("shows each line, marks what works and what the key may not do, and offers the SQL", async () => {
    await load({ check_connection: () => check });
    click($("check-connection"));
    await settle();
    const report = $("connection-report");
    expect(report.classList.contains("hidden")).toBe(false);
    expect(Array.from(report.querySelectorAll(".connection-line"), (p) => p.textContent)).toEqual(
      check.lines.slice(0, -1),
    );
    expect(
      Array.from(report.querySelectorAll(".connection-right"), (p) => p.className.split(" ")[2]),
    ).toEqual(["works", "refused", "untold"]);
    expect($<HTMLTextAreaElement>("connection-sql").value).toBe(sql);
    expect(statusWords()).toBe("The key may not do everything Quindle needs \u2013 see below.");
    expect(statusLine().className).toBe("status error");

    vi.mocked(invoke).mockImplementation(async (name: string) => {
      if (name === "check_connection") return { ...check, ok: true, sql: null, lines: ["fine"] };
      return {};
    });
    click($("check-connection"));
    await settle();
    expect(report.textContent).toBe("fine");
    expect(statusWords()).toBe("The key may do everything Quindle needs.");
  });

  test("a check that cannot run says why, with its hint", async () => {
    await load({
      check_connection: () => {
        throw new CommandError("List failed: 404 Not Found", "The address ends in /storage/v1");
      },
    });
    click($("check-connection"));
    await settle();
    expect(statusWords()).toBe("Could not check: List failed: 404 Not Found");
    expect(hints()).toEqual(["The address ends in /storage/v1"]);
    expect($("connection-report").classList.contains("hidden")).toBe(true);
  });
});

describe("invite code", () => {
  test("Invite a friend shows the code to copy and warns of a key that bypasses policies", async () => {
    await load({
      make_invite: () => ({ code: "QUINDLE1-ABC", warning: "This code carries the service key" }),
    });
    click($("invite-friend"));
    await settle();
    expect($<HTMLInputElement>("invite-code").value).toBe("QUINDLE1-ABC");
    expect($<HTMLInputElement>("invite-code").readOnly).toBe(true);
    expect($("connection-report").querySelector(".connection-warning")?.textContent).toBe(
      "This code carries the service key",
    );
  });

  test("Join saves the code's settings, fills their fields, shows the check and clears the code", async () => {
    let joined = false;
    await load({
      get_config: () =>
        joined
          ? {
              save_path: "/Saves",
              supabase_url: "https://xyz.supabase.co",
              supabase_key: "secret",
              bucket_name: "saves",
            }
          : { save_path: "/Saves" },
      join_invite: () => {
        joined = true;
        return { message: 'Joined bucket "saves".', warnings: ["a warning"], check };
      },
    });
    $<HTMLInputElement>("join-code").value = " QUINDLE1-ABC ";
    click($("join-with-code"));
    await settle();
    expect(calls.find((call) => call.name === "join_invite")?.args).toEqual({
      code: " QUINDLE1-ABC ",
    });
    expect($<HTMLInputElement>("join-code").value).toBe("");
    expect($<HTMLInputElement>("supabase-url").value).toBe("https://xyz.supabase.co");
    expect($<HTMLInputElement>("supabase-key").value).toBe("secret");
    expect($<HTMLInputElement>("bucket-name").value).toBe("saves");
    expect(statusWords()).toBe('Joined bucket "saves".');
    expect(statusLine().querySelector(".status-warning")?.textContent).toBe("a warning");
    expect($("connection-report").textContent).toContain("Create an object: the key may not");
    // The cards show the bucket just joined.
    expect(calls.at(-1)?.name).toBe("get_sync_status");
  });

  test.each([
    ["", "Paste a friend's invite code first.", false],
    ["QUINDLE1-DAMAGED", "Could not join: This is not a whole Quindle invite code", true],
  ])("a code %j is refused: %s", async (code, status, sent) => {
    await load({
      join_invite: () => {
        throw "This is not a whole Quindle invite code";
      },
    });
    $<HTMLInputElement>("join-code").value = code;
    click($("join-with-code"));
    await settle();
    expect(statusWords()).toBe(status);
    expect(statusLine().className).toBe("status error");
    expect(calls.some((call) => call.name === "join_invite")).toBe(sent);
    // Left for the player to correct.
    expect($<HTMLInputElement>("join-code").value).toBe(code);
  });
});

describe("failures in the player's terms", () => {
  test("a refused upload shows the service's words and what they mean under them", async () => {
    await load({
      do_sync_push: () => {
        throw new CommandError(
          "Upload failed: 400 Bad Request {}",
          "The key may not overwrite Save.zip",
        );
      },
    });
    click($("sync-push"));
    await settle();
    expect(statusWords()).toBe("Error: Upload failed: 400 Bad Request {}");
    expect(hints()).toEqual(["The key may not overwrite Save.zip"]);
    // The next status text replaces both.
    click($("check-connection"));
    await settle();
    expect(hints()).toEqual([]);
  });

  test("an upload stopped after the save tells the mods' hint too", async () => {
    await load({
      do_sync_push: () => ({
        ok: false,
        message: "Save uploaded to Supabase. Mods: Upload failed: 413 Payload Too Large",
        folders: [{ folder: "save", outcome: "uploaded", restore_point: null }],
        refusal: null,
        stopped: { folder: "mods", cancelled: false, hint: "Mods.zip is 53.5 MB" },
      }),
    });
    click($("sync-push"));
    await settle();
    expect(statusWords()).toBe(
      "Save uploaded to Supabase. Mods: Upload failed: 413 Payload Too Large",
    );
    expect(hints()).toEqual(["Mods.zip is 53.5 MB"]);
  });

  test("the status's word that the bucket only looks empty shows under the cards", async () => {
    let warning: string | null = "The bucket looks empty to this key";
    await load({ get_sync_status: () => ({ cloud_warning: warning }) });
    expect($("cloud-note").textContent).toBe("The bucket looks empty to this key");
    expect($("cloud-note").classList.contains("hidden")).toBe(false);
    warning = null;
    click($("refresh-status"));
    await settle();
    expect($("cloud-note").classList.contains("hidden")).toBe(true);
  });
});
