// Carries a command name and its argument object to the backend and back its JSON answer or its
// error string. Inside the WebKitGTK window the shell's script message handler carries the call;
// in a browser's app window the same call goes over HTTP to the page's own origin, carrying the
// secret the program handed over in the address.

interface NativeHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quindle?: NativeHandler } };
    __quindle_bridge_answer?: (id: number, ok: boolean, value: unknown, hint?: unknown) => void;
    __quindle_progress?: (event: unknown) => void;
  }
}

// How far the running fetch or upload has come, as the backend reports it.
export interface ProgressEvent {
  phase: "download" | "upload" | "pack" | "unpack" | "copy";
  item: string;
  bytes_done: number;
  bytes_total: number | null;
  files_done: number;
  files_total: number | null;
  cancellable: boolean;
}

export type ProgressListener = (event: ProgressEvent) => void;

// A failed command whose failure says what the player can do about it: its message is the
// failure's text, unchanged, and reads as that text wherever the page turns an error into words.
export class CommandError extends Error {
  constructor(
    text: string,
    readonly hint: string,
  ) {
    super(text);
  }
  override toString(): string {
    return this.message;
  }
}

// A command's rejection: its text, or a CommandError when it has a hint.
function rejection(text: string, hint: unknown): string | CommandError {
  return typeof hint === "string" && hint !== "" ? new CommandError(text, hint) : text;
}

// The hint of a command's rejection; empty when it has none.
export function hintOf(error: unknown): string {
  return error instanceof CommandError ? error.hint : "";
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string | CommandError) => void;
}

const pending = new Map<number, Pending>();
let nextId = 1;

function asErrorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return JSON.stringify(value) ?? String(value);
}

function answer(id: number, ok: boolean, value: unknown, hint?: unknown): void {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(rejection(asErrorText(value), hint));
}

// Installed up front so the shell can always find where to answer.
window.__quindle_bridge_answer = answer;

function nativeHandler(): NativeHandler | undefined {
  return window.webkit?.messageHandlers?.quindle;
}

function invokeNative(handler: NativeHandler, name: string, args: object): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      handler.postMessage(JSON.stringify({ id, name, args }));
    } catch (error) {
      pending.delete(id);
      reject(asErrorText(error));
    }
  });
}

// The program opens the page at an address whose fragment is the bridge's secret. It is read once,
// at load, and dropped from the address at once, so it lives only in this page's memory: not in
// the history, a bookmark or a reload.
function takeSecret(): string {
  const fragment = window.location.hash;
  if (fragment.length <= 1) return "";
  history.replaceState(history.state, "", window.location.pathname + window.location.search);
  return decodeURIComponent(fragment.slice(1));
}

const secret = takeSecret();

const refused =
  "This page is no longer connected to Quindle; close the window and start Quindle again.";

async function invokeHttp(name: string, args: object): Promise<unknown> {
  let body: { ok?: unknown; value?: unknown; error?: unknown; hint?: unknown };
  try {
    const response = await fetch("/__quindle/invoke", {
      method: "POST",
      headers: secret
        ? { "Content-Type": "application/json", "X-Quindle-Secret": secret }
        : { "Content-Type": "application/json" },
      body: JSON.stringify({ name, args }),
    });
    // Refused: the secret is gone (the page was reloaded) or never came with the address.
    if (response.status === 403) throw refused;
    body = await response.json();
  } catch (error) {
    throw error === refused ? refused : asErrorText(error);
  }
  if (body.ok === true) return body.value ?? null;
  throw rejection(asErrorText(body.error), body.hint);
}

// Resolves with the command's JSON value; rejects with its error string, or a CommandError
// carrying the string and its hint.
export function invoke(name: string, args: object = {}): Promise<unknown> {
  const handler = nativeHandler();
  return handler ? invokeNative(handler, name, args) : invokeHttp(name, args);
}

const progressListeners = new Set<ProgressListener>();
let progressStream: EventSource | undefined;

const phases = new Set(["download", "upload", "pack", "unpack", "copy"]);

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

function total(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// Anything that is not a progress report is dropped rather than shown half-read.
function readProgress(value: unknown): ProgressEvent | null {
  if (value === null || typeof value !== "object") return null;
  const event = value as Record<string, unknown>;
  if (typeof event.phase !== "string" || !phases.has(event.phase)) return null;
  return {
    phase: event.phase as ProgressEvent["phase"],
    item: typeof event.item === "string" ? event.item : "",
    bytes_done: count(event.bytes_done),
    bytes_total: total(event.bytes_total),
    files_done: count(event.files_done),
    files_total: total(event.files_total),
    cancellable: event.cancellable !== false,
  };
}

function relayProgress(value: unknown): void {
  const event = readProgress(value);
  if (!event) return;
  for (const listener of progressListeners) listener(event);
}

// The window's shell calls this with each report.
window.__quindle_progress = relayProgress;

// Outside the WebKitGTK window the reports come as server-sent events from the page's own origin;
// EventSource cannot send a header, so the secret goes in the query.
function openProgressStream(): void {
  if (progressStream || nativeHandler() || typeof EventSource === "undefined") return;
  progressStream = new EventSource(
    secret ? `/__quindle/events?secret=${encodeURIComponent(secret)}` : "/__quindle/events",
  );
  progressStream.addEventListener("progress", (message) => {
    try {
      relayProgress(JSON.parse((message as MessageEvent<string>).data));
    } catch {
      // A torn message is skipped; the next report brings the whole state again.
    }
  });
}

// Calls listener with every progress report until the returned function is called.
export function onProgress(listener: ProgressListener): () => void {
  progressListeners.add(listener);
  openProgressStream();
  return () => {
    progressListeners.delete(listener);
  };
}
