// Carries a command name and its argument object to the backend and back its JSON answer or its
// error string. Inside the window the shell's script message handler carries the call; anywhere
// else (a test browser) the same call goes over HTTP to the page's own origin.

interface NativeHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quindle?: NativeHandler } };
    __quindle_bridge_answer?: (id: number, ok: boolean, value: unknown) => void;
  }
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
}

const pending = new Map<number, Pending>();
let nextId = 1;

function asErrorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return JSON.stringify(value) ?? String(value);
}

function answer(id: number, ok: boolean, value: unknown): void {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(asErrorText(value));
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

async function invokeHttp(name: string, args: object): Promise<unknown> {
  let body: { ok?: unknown; value?: unknown; error?: unknown };
  try {
    const response = await fetch("/__quindle/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name, args }),
    });
    body = await response.json();
  } catch (error) {
    throw asErrorText(error);
  }
  if (body.ok === true) return body.value ?? null;
  throw asErrorText(body.error);
}

// Resolves with the command's JSON value; rejects with its error string.
export function invoke(name: string, args: object = {}): Promise<unknown> {
  const handler = nativeHandler();
  return handler ? invokeNative(handler, name, args) : invokeHttp(name, args);
}
