import { afterEach, describe, expect, test, vi } from "vitest";
import { CommandError, hintOf, invoke, onProgress, type ProgressEvent } from "./bridge";
import { pickFolder } from "./picker";

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe("window transport", () => {
  function fakeShell(
    reply: (call: { id: number; name: string; args: object }) => [boolean, unknown, unknown?],
  ) {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        quindle: {
          postMessage(message: string) {
            const call = JSON.parse(message);
            posted.push(call);
            // The shell answers later, from its own event loop.
            setTimeout(() => window.__quindle_bridge_answer!(call.id, ...reply(call)), 0);
          },
        },
      },
    };
    return posted;
  }

  test("posts id, name and args; answers resolve or reject the matching call", async () => {
    const posted = fakeShell((call) =>
      call.name === "bad" ? [false, "Command bad not found"] : [true, { echo: call.args }],
    );
    const first = invoke("get_config");
    const second = invoke("bad", { x: 1 });
    const third = invoke("do_sync_pull", { target: "save" });
    await expect(first).resolves.toEqual({ echo: {} });
    await expect(second).rejects.toBe("Command bad not found");
    await expect(third).resolves.toEqual({ echo: { target: "save" } });
    expect(posted).toEqual([
      { id: expect.any(Number), name: "get_config", args: {} },
      { id: expect.any(Number), name: "bad", args: { x: 1 } },
      { id: expect.any(Number), name: "do_sync_pull", args: { target: "save" } },
    ]);
    expect(new Set(posted.map((call) => (call as { id: number }).id)).size).toBe(3);
  });

  test("a failure with a hint rejects with its text and the hint beside it", async () => {
    fakeShell(() => [false, "Upload failed: 403 Forbidden x", "The key may not overwrite"]);
    const error = await invoke("do_sync_push").catch((error: unknown) => error);
    expect(error).toBeInstanceOf(CommandError);
    expect(String(error)).toBe("Upload failed: 403 Forbidden x");
    expect((error as CommandError).message).toBe("Upload failed: 403 Forbidden x");
    expect(hintOf(error)).toBe("The key may not overwrite");
    expect(hintOf("Upload failed")).toBe("");
  });

  test("a null value resolves as null", async () => {
    fakeShell(() => [true, null]);
    await expect(invoke("set_config", { config: {} })).resolves.toBeNull();
  });

  test.each([
    ["a path", "/home/p", { start: "/home/p" }, "/picked", "/picked"],
    ["no start folder", undefined, {}, "/picked", "/picked"],
    ["a list counts as its first path", "", {}, ["/a", "/b"], "/a"],
    ["an empty list is a cancel", "/x", { start: "/x" }, [], null],
    ["null is a cancel", "/x", { start: "/x" }, null, null],
  ])("pickFolder: %s", async (_name, start, sent, answer, picked) => {
    const posted = fakeShell(() => [true, answer]);
    await expect(pickFolder(start)).resolves.toBe(picked);
    expect(posted).toMatchObject([{ name: "pick_folder", args: sent }]);
  });
});

describe("HTTP transport", () => {
  test.each([
    ["value", { ok: true, value: { message: "m" } }, "resolves", { message: "m" }],
    ["null value", { ok: true, value: null }, "resolves", null],
    ["error", { ok: false, error: "PROGRESS_WARNING: x" }, "rejects", "PROGRESS_WARNING: x"],
    [
      "error with a hint",
      { ok: false, error: "Delete failed: 400", hint: "The key may not delete" },
      "rejects",
      new CommandError("Delete failed: 400", "The key may not delete"),
    ],
  ])("%s", async (_name, body, outcome, expected) => {
    const fetch = vi.fn(async () => new Response(JSON.stringify(body)));
    vi.stubGlobal("fetch", fetch);
    const call = invoke("do_sync_push", { force: true });
    if (outcome === "resolves") await expect(call).resolves.toEqual(expected);
    else await expect(call).rejects.toEqual(expected);
    expect(fetch).toHaveBeenCalledWith(
      "/__quindle/invoke",
      expect.objectContaining({ method: "POST" }),
    );
    const sent = (fetch.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(JSON.parse(sent.body as string)).toEqual({
      name: "do_sync_push",
      args: { force: true },
    });
  });

  test("a refused call says the page lost its link to the program", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("Forbidden", { status: 403 })),
    );
    await expect(invoke("get_config")).rejects.toBe(
      "This page is no longer connected to Quindle; close the window and start Quindle again.",
    );
  });

  test("a broken connection rejects with a text", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("Failed to fetch");
      }),
    );
    await expect(invoke("get_config")).rejects.toBe("Failed to fetch");
  });
});

describe("progress reports", () => {
  const report = {
    phase: "download",
    item: "Mods.zip",
    bytes_done: 10,
    bytes_total: 20,
    files_done: 0,
    files_total: null,
    cancellable: true,
  };

  test("the shell's reports reach every listener until it stops; others are dropped", () => {
    const first: ProgressEvent[] = [];
    const second: ProgressEvent[] = [];
    const stopFirst = onProgress((event) => first.push(event));
    const stopSecond = onProgress((event) => second.push(event));
    window.__quindle_progress!(report);
    for (const bad of [null, "x", { ...report, phase: "delete" }, {}])
      window.__quindle_progress!(bad);
    window.__quindle_progress!({ phase: "pack", bytes_done: -1, files_done: "2", cancellable: 0 });
    stopFirst();
    window.__quindle_progress!({ ...report, cancellable: false });
    stopSecond();
    window.__quindle_progress!(report);
    expect(first).toEqual([
      report,
      {
        phase: "pack",
        item: "",
        bytes_done: 0,
        bytes_total: null,
        files_done: 0,
        files_total: null,
        cancellable: true,
      },
    ]);
    expect(second.map((event) => event.cancellable)).toEqual([true, true, false]);
  });

  test("outside the window they come as server-sent events from the page's origin", () => {
    const sources: { url: string; listeners: Map<string, (message: unknown) => void> }[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        listeners = new Map<string, (message: unknown) => void>();
        constructor(url: string) {
          sources.push({ url, listeners: this.listeners });
        }
        addEventListener(type: string, listener: (message: unknown) => void) {
          this.listeners.set(type, listener);
        }
      },
    );
    const seen: ProgressEvent[] = [];
    const stop = onProgress((event) => seen.push(event));
    onProgress(() => {})();
    expect(sources.map((source) => source.url)).toEqual(["/__quindle/events"]);
    const deliver = sources[0].listeners.get("progress")!;
    deliver({ data: JSON.stringify(report) });
    deliver({ data: "{torn" });
    stop();
    expect(seen).toEqual([report]);
  });
});

describe("the secret of the app window's bridge", () => {
  test("is read once from the address, dropped from it and sent with calls and progress", async () => {
    const secret = "0f".repeat(32);
    history.replaceState(null, "", `/index.html?x=1#${secret}`);
    vi.resetModules();
    const bridge = await import("./bridge");
    expect(window.location.href).toBe("http://localhost:3000/index.html?x=1");
    expect(window.location.href).not.toContain(secret);

    const fetch = vi.fn(async () => new Response(JSON.stringify({ ok: true, value: 1 })));
    vi.stubGlobal("fetch", fetch);
    const urls: string[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        constructor(url: string) {
          urls.push(url);
        }
        addEventListener() {}
      },
    );
    await bridge.invoke("get_config");
    await bridge.invoke("get_sync_status");
    bridge.onProgress(() => {});
    for (const [, init] of fetch.mock.calls as unknown as [string, RequestInit][])
      expect(init.headers).toMatchObject({ "X-Quindle-Secret": secret });
    expect(urls).toEqual([`/__quindle/events?secret=${secret}`]);
    history.replaceState(null, "", "/");
  });
});
