// A Supabase setup friends can finish: Check connection says what the key may not do and the
// policies to paste, Invite a friend shows the one line that carries the settings, Join with a code
// fills them in from such a line.
import { invoke } from "./bridge";
import { refreshStatus } from "./cards";
import { element, errorText, record } from "./dom";
import { setStatus, showFailureHint, showSettingsWarnings } from "./status_line";

interface RightFound {
  right: string;
  works: boolean | null;
  line: string;
}

interface CheckAnswer {
  ok: boolean;
  rights: RightFound[];
  sql: string | null;
  lines: string[];
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item) => typeof item === "string") : [];
}

function readCheck(value: unknown): CheckAnswer {
  const fields = record(value);
  return {
    ok: fields.ok === true,
    rights: Array.isArray(fields.rights)
      ? fields.rights.map(record).map((right) => ({
          right: String(right.right ?? ""),
          works: typeof right.works === "boolean" ? right.works : null,
          line: String(right.line ?? ""),
        }))
      : [],
    sql: typeof fields.sql === "string" ? fields.sql : null,
    lines: strings(fields.lines),
  };
}

function paragraph(className: string, text: string): HTMLElement {
  const line = document.createElement("p");
  line.className = className;
  line.textContent = text;
  return line;
}

// A line of text the player copies whole, with a button that copies it.
function copyable(id: string, text: string, label: string, multiline: boolean): HTMLElement {
  const box = document.createElement("div");
  box.className = "connection-copy";
  const shown = document.createElement(multiline ? "textarea" : "input");
  shown.id = id;
  shown.readOnly = true;
  shown.value = text;
  shown.spellcheck = false;
  if (shown instanceof HTMLTextAreaElement) shown.rows = text.split("\n").length;
  else shown.type = "text";
  shown.addEventListener("focus", () => shown.select());
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  button.addEventListener("click", () => void copy(shown));
  box.append(shown, button);
  return box;
}

async function copy(shown: HTMLInputElement | HTMLTextAreaElement): Promise<void> {
  shown.focus();
  shown.select();
  try {
    await navigator.clipboard.writeText(shown.value);
    setStatus("Copied.");
  } catch {
    // Without the clipboard the text stays selected, for Ctrl+C.
    setStatus("Press Ctrl+C to copy the selected text.");
  }
}

function showReport(...parts: HTMLElement[]): void {
  const report = element("connection-report");
  report.replaceChildren(...parts);
  report.classList.toggle("hidden", parts.length === 0);
}

// The check's lines in order: each right marked by what was found, the policies as SQL to copy.
export function showCheck(value: unknown): void {
  const check = readCheck(value);
  const parts = check.lines.map((line) => {
    if (line === check.sql) return copyable("connection-sql", line, "Copy SQL", true);
    const right = check.rights.find((found) => found.line === line);
    if (!right) return paragraph("connection-line", line);
    const state = right.works === true ? "works" : right.works === false ? "refused" : "untold";
    return paragraph(`connection-line connection-right ${state}`, line);
  });
  showReport(...parts);
}

export async function checkConnection(): Promise<void> {
  setStatus("Checking the connection...");
  try {
    const check = readCheck(await invoke("check_connection"));
    showCheck(check);
    setStatus(
      check.ok
        ? "The key may do everything Quindle needs."
        : "The key may not do everything Quindle needs \u2013 see below.",
      !check.ok,
    );
  } catch (error) {
    showReport();
    setStatus("Could not check: " + errorText(error), true);
    showFailureHint(error);
  }
}

export async function inviteFriend(): Promise<void> {
  let invite: Record<string, unknown>;
  try {
    invite = record(await invoke("make_invite"));
  } catch (error) {
    showReport();
    setStatus("Could not make an invite: " + errorText(error), true);
    return;
  }
  const parts = [
    paragraph(
      "connection-line",
      "Send this line to a friend: pasted under \u201cJoin with a code\u201d, it sets up their " +
        "Quindle with this bucket. It holds the key, so send it only to friends.",
    ),
    copyable("invite-code", String(invite.code ?? ""), "Copy", false),
  ];
  if (typeof invite.warning === "string")
    parts.push(paragraph("connection-line connection-warning", invite.warning));
  showReport(...parts);
  setStatus("");
}

// Fills in the three settings from a friend's code, saved at once, and shows what this PC may do
// with them; the code leaves the field once used.
export async function joinWithCode(): Promise<void> {
  const field = element<HTMLInputElement>("join-code");
  if (field.value.trim() === "") {
    setStatus("Paste a friend's invite code first.", true);
    return;
  }
  setStatus("Joining...");
  let joined: Record<string, unknown>;
  try {
    joined = record(await invoke("join_invite", { code: field.value }));
  } catch (error) {
    setStatus("Could not join: " + errorText(error), true);
    return;
  }
  field.value = "";
  try {
    const config = record(await invoke("get_config"));
    for (const [key, id] of [
      ["supabase_url", "supabase-url"],
      ["supabase_key", "supabase-key"],
      ["bucket_name", "bucket-name"],
    ])
      element<HTMLInputElement>(id).value = typeof config[key] === "string" ? config[key] : "";
  } catch {
    // The settings are saved; the fields show them at the next start.
  }
  showCheck(joined.check);
  setStatus(String(joined.message ?? ""), readCheck(joined.check).ok === false);
  showSettingsWarnings(joined);
  await refreshStatus();
}

export function attachConnection(): void {
  element("check-connection").addEventListener("click", () => void checkConnection());
  element("invite-friend").addEventListener("click", () => void inviteFriend());
  element("join-with-code").addEventListener("click", () => void joinWithCode());
}
