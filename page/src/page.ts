import { invoke, onProgress, type ProgressEvent } from "./bridge";
import {
  formatProgress,
  formatTime,
  no_time,
  progressShare,
  shortenPath,
  typedPath,
} from "./format";
import { pickFolder } from "./picker";

type Target = "both" | "save" | "mods";
type Direction = "pull" | "push";

const progress_warning = "PROGRESS_WARNING:";
const startup_key = "quindle_run_at_startup";
const refresh_interval_ms = 30000;
const fetch_reasons = ["before fetch from cloud", "before fetch from Supabase"];

interface RestorePoint {
  id: string;
  folder: string;
  when: number;
  why: string;
  lifetime_earnings: number | null;
}

// The points the last fetch kept, which its Undo button restores.
let undoable: RestorePoint[] = [];

const config_fields = [
  ["save_path", "save-path"],
  ["mods_path", "mods-path"],
  ["cloud_path", "cloud-path"],
  ["supabase_url", "supabase-url"],
  ["supabase_key", "supabase-key"],
  ["bucket_name", "bucket-name"],
] as const;

const time_cells = [
  ["save_local_mtime", "save-local-time"],
  ["save_cloud_mtime", "save-cloud-time"],
  ["mods_local_mtime", "mods-local-time"],
  ["mods_cloud_mtime", "mods-cloud-time"],
] as const;

const directions = {
  pull: {
    command: "do_sync_pull",
    busy: "Fetching",
    confirm: "Fetch anyway",
    cancelled: "Fetch cancelled.",
  },
  push: {
    command: "do_sync_push",
    busy: "Uploading",
    confirm: "Upload anyway",
    cancelled: "Upload cancelled.",
  },
} as const;

function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`missing element #${id}`);
  return found as T;
}

function field(id: string): HTMLInputElement {
  return element<HTMLInputElement>(id);
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

// Any new status line ends the offer to undo the fetch it described.
export function setStatus(text: string, isError = false): void {
  const line = element("sync-status");
  line.textContent = text;
  line.className = isError ? "status error" : "status";
  undoable = [];
  element("undo-fetch").classList.add("hidden");
}

function clearStatus(): void {
  setStatus("");
}

export function setBadge(badge: HTMLElement, localNewer: boolean, cloudNewer: boolean): void {
  badge.textContent = "";
  badge.className = "status-badge";
  if (localNewer) {
    badge.textContent = "Newer locally \u2013 ready to upload";
    badge.classList.add("badge-push");
  } else if (cloudNewer) {
    badge.textContent = "Newer in cloud \u2013 fetch";
    badge.classList.add("badge-pull");
  }
}

function readStoredStartup(): boolean {
  try {
    return localStorage.getItem(startup_key) === "true";
  } catch {
    return false;
  }
}

function storeStartup(value: boolean): void {
  try {
    localStorage.setItem(startup_key, value ? "true" : "false");
  } catch {
    // Storage can be switched off in the web view; the choice then lasts only this run.
  }
}

async function loadSettings(): Promise<void> {
  try {
    const config = record(await invoke("get_config"));
    for (const [key, id] of config_fields) {
      const value = config[key];
      field(id).value = typeof value === "string" ? value : "";
    }
    field("run-at-startup").checked = readStoredStartup();
  } catch (error) {
    setStatus("Could not load settings: " + errorText(error), true);
  }
}

async function saveSettings(): Promise<void> {
  const config: Record<string, string | null> = {};
  for (const [key, id] of config_fields) {
    const typed = field(id).value;
    const value = key.endsWith("_path") ? typedPath(typed) : typed.trim();
    config[key] = value === "" ? null : value;
  }
  try {
    await invoke("set_config", { config });
  } catch (error) {
    setStatus("Could not save: " + errorText(error), true);
    return;
  }
  setStatus("Paths saved.");
  await refreshStatus();
}

function showPathUsed(cell: HTMLElement, path: unknown): void {
  const full = typeof path === "string" ? path : "";
  cell.textContent = full ? shortenPath(full) : "";
  cell.title = full;
}

function timeOf(status: Record<string, unknown>, key: string): number | null {
  const value = status[key];
  return typeof value === "number" ? value : null;
}

export async function refreshStatus(): Promise<void> {
  let status: Record<string, unknown>;
  try {
    status = record(await invoke("get_sync_status"));
  } catch {
    for (const [, id] of time_cells) element(id).textContent = no_time;
    for (const id of ["save-path-used", "mods-path-used"]) element(id).textContent = "";
    setBadge(element("save-badge"), false, false);
    setBadge(element("mods-badge"), false, false);
    return;
  }
  for (const [key, id] of time_cells) element(id).textContent = formatTime(timeOf(status, key));
  showPathUsed(element("save-path-used"), status.save_path_used);
  showPathUsed(element("mods-path-used"), status.mods_path_used);
  setBadge(
    element("save-badge"),
    status.save_local_newer === true,
    status.save_cloud_newer === true,
  );
  setBadge(
    element("mods-badge"),
    status.mods_local_newer === true,
    status.mods_cloud_newer === true,
  );
}

// Shows a dialog and keeps keyboard focus inside it until it is hidden again; answers the
// function that hides it and gives focus back.
function openDialog(overlayId: string, firstFocus: HTMLElement): () => void {
  const overlay = element(overlayId);
  const before = document.activeElement;
  overlay.classList.remove("hidden");
  firstFocus.focus();
  const keep = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const stops = Array.from(overlay.querySelectorAll<HTMLElement>("button:not([disabled])"));
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey
      ? at <= 0
        ? stops.length - 1
        : at - 1
      : at === -1 || at === stops.length - 1
        ? 0
        : at + 1;
    event.preventDefault();
    stops[next].focus();
  };
  document.addEventListener("keydown", keep);
  return () => {
    document.removeEventListener("keydown", keep);
    overlay.classList.add("hidden");
    if (before instanceof HTMLElement) before.focus();
  };
}

// Shows the warning and resolves true when the user confirms, false when they cancel. Keyboard
// focus moves onto Cancel and stays inside the dialog; Escape cancels.
function askToOverride(body: string, confirmLabel: string): Promise<boolean> {
  const cancel = element("modal-cancel");
  const force = element("modal-force");
  element("modal-body").textContent = body;
  force.textContent = confirmLabel;
  const hide = openDialog("modal-overlay", cancel);
  return new Promise((resolve) => {
    const inside = [cancel, force];
    const close = (confirmed: boolean) => {
      cancel.removeEventListener("click", onCancel);
      force.removeEventListener("click", onForce);
      document.removeEventListener("keydown", onEscape, true);
      document.removeEventListener("focusin", onFocus, true);
      hide();
      resolve(confirmed);
    };
    const onCancel = () => close(false);
    const onForce = () => close(true);
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close(false);
    };
    // Focus that escapes some other way (a click beside the box, a script) is brought back.
    const onFocus = (event: FocusEvent) => {
      if (!inside.includes(event.target as HTMLElement)) cancel.focus();
    };
    cancel.addEventListener("click", onCancel);
    force.addEventListener("click", onForce);
    document.addEventListener("keydown", onEscape, true);
    document.addEventListener("focusin", onFocus, true);
  });
}

function points(value: unknown): RestorePoint[] {
  return Array.isArray(value) ? (value.map(record) as unknown as RestorePoint[]) : [];
}

function folderName(point: RestorePoint): string {
  if (point.why === "cloud save before upload") return "Cloud save";
  return point.folder === "mods" ? "Mods" : "Save";
}

export function describePoint(point: RestorePoint): { what: string; why: string } {
  let why = point.why;
  if (typeof point.lifetime_earnings === "number")
    why += ` \u00b7 lifetime earnings ${Math.round(point.lifetime_earnings)}`;
  return { what: `${folderName(point)} \u00b7 ${formatTime(point.when)}`, why };
}

// A fetch answers "... fetched ..." only when it replaced a folder; then the points it kept since
// it started are offered for undoing.
async function offerUndo(message: string, startedMs: number): Promise<void> {
  if (!message.includes("fetched")) return;
  let made: RestorePoint[];
  try {
    made = points(await invoke("list_restore_points")).filter(
      (point) => fetch_reasons.includes(point.why) && point.when >= Math.floor(startedMs / 1000),
    );
  } catch {
    return;
  }
  if (made.length === 0) return;
  undoable = made;
  element("undo-fetch").classList.remove("hidden");
}

async function restorePoints(chosen: RestorePoint[]): Promise<void> {
  setStatus("Restoring...");
  const messages: string[] = [];
  for (const point of chosen) {
    try {
      messages.push(String(record(await invoke("restore_point", { id: point.id })).message ?? ""));
    } catch (error) {
      setStatus("Error: " + errorText(error), true);
      await refreshStatus();
      return;
    }
  }
  setStatus(messages.join(" "));
  await refreshStatus();
}

export async function undoFetch(): Promise<void> {
  // Oldest first, so a save and mods fetch come back in the order they went.
  const chosen = [...undoable].reverse();
  if (chosen.length > 0) await restorePoints(chosen);
}

function pointRow(point: RestorePoint, choose: (point: RestorePoint) => void): HTMLLIElement {
  const { what, why } = describePoint(point);
  const row = document.createElement("li");
  row.className = "restore-item";
  const info = document.createElement("div");
  info.className = "restore-info";
  for (const [cls, text] of [
    ["restore-what", what],
    ["restore-why", why],
  ]) {
    const span = document.createElement("span");
    span.className = cls;
    span.textContent = text;
    info.append(span);
  }
  const button = document.createElement("button");
  button.type = "button";
  button.className = "modal-btn restore-btn";
  button.textContent = "Restore";
  button.addEventListener("click", () => choose(point));
  row.append(info, button);
  return row;
}

export async function showRestorePoints(): Promise<void> {
  let listed: RestorePoint[];
  try {
    listed = points(await invoke("list_restore_points"));
  } catch (error) {
    setStatus("Error: " + errorText(error), true);
    return;
  }
  const list = element("restore-list");
  const closeButton = element("restore-close");
  let hide = () => {};
  const done = () => {
    hide();
    closeButton.removeEventListener("click", done);
    list.replaceChildren();
  };
  const choose = async (point: RestorePoint) => {
    done();
    const { what, why } = describePoint(point);
    const body =
      `Replace ${folderName(point) === "Cloud save" ? "the cloud save" : `your ${point.folder} folder`}` +
      ` with this restore point?\n\n${what}\n${why}\n\n` +
      "What it holds now is kept as a restore point first.";
    if (await askToOverride(body, "Restore")) await restorePoints([point]);
    else setStatus("Restore cancelled.");
  };
  list.replaceChildren(...listed.map((point) => pointRow(point, (p) => void choose(p))));
  if (listed.length === 0) {
    const empty = document.createElement("li");
    empty.className = "restore-item restore-why";
    empty.textContent = "No restore points yet.";
    list.append(empty);
  }
  closeButton.addEventListener("click", done);
  hide = openDialog("restore-overlay", closeButton);
}

const operation_buttons = "#sync-pull, #sync-push, .card-fetch, .card-upload";

// True from the click that starts a fetch or upload until its last answer, dialog included.
let operationRunning = false;
// True while a command of that operation is with the backend, so progress can be shown.
let callRunning = false;
let cancelAsked = false;

function setOperationButtons(enabled: boolean): void {
  for (const button of document.querySelectorAll<HTMLButtonElement>(operation_buttons))
    button.disabled = !enabled;
}

function showProgressBlock(shown: boolean): void {
  element("sync-progress").classList.toggle("hidden", !shown);
  element("progress-text").textContent = "";
  const track = element("progress-track");
  track.classList.add("indeterminate");
  track.removeAttribute("aria-valuenow");
  element("progress-fill").style.width = "";
  element<HTMLButtonElement>("cancel-operation").disabled = !shown;
}

export function showProgress(event: ProgressEvent): void {
  if (!callRunning) return;
  element("progress-text").textContent = formatProgress(event);
  const share = progressShare(event);
  const track = element("progress-track");
  track.classList.toggle("indeterminate", share === null);
  if (share === null) {
    track.removeAttribute("aria-valuenow");
    element("progress-fill").style.width = "";
  } else {
    track.setAttribute("aria-valuenow", String(Math.round(share * 100)));
    element("progress-fill").style.width = `${(share * 100).toFixed(1)}%`;
  }
  element<HTMLButtonElement>("cancel-operation").disabled = cancelAsked || !event.cancellable;
}

// Runs one fetch or upload command with the progress bar shown for as long as it runs.
async function callWithProgress(command: string, args: object = {}): Promise<unknown> {
  callRunning = true;
  cancelAsked = false;
  showProgressBlock(true);
  try {
    return await invoke(command, args);
  } finally {
    callRunning = false;
    showProgressBlock(false);
  }
}

async function cancelOperation(): Promise<void> {
  if (!callRunning || cancelAsked) return;
  cancelAsked = true;
  element<HTMLButtonElement>("cancel-operation").disabled = true;
  try {
    await invoke("cancel_operation");
  } catch {
    // The operation's own answer tells how it ended.
  }
}

// Runs body as the one operation of the page; refused while another runs.
async function asOperation(body: () => Promise<void>): Promise<void> {
  if (operationRunning) return;
  operationRunning = true;
  setOperationButtons(false);
  try {
    await body();
  } finally {
    operationRunning = false;
    setOperationButtons(true);
  }
}

async function syncOnce(direction: Direction, target: Target, force: boolean): Promise<void> {
  const words = directions[direction];
  const startedMs = Date.now();
  setStatus(target === "both" ? `${words.busy}...` : `${words.busy} ${target}...`);
  const args: Record<string, unknown> = {};
  if (target !== "both") args.target = target;
  if (force) args.force = true;
  let answer: unknown;
  try {
    answer = await callWithProgress(words.command, args);
  } catch (error) {
    const text = errorText(error);
    if (text === words.cancelled) {
      setStatus(words.cancelled);
      return;
    }
    if (!text.includes(progress_warning)) {
      setStatus("Error: " + text, true);
      return;
    }
    clearStatus();
    const warning = text.replace(progress_warning, "").trim();
    if (await askToOverride(warning, words.confirm)) await syncOnce(direction, target, true);
    else setStatus(words.cancelled);
    return;
  }
  const message = String(record(answer).message ?? "");
  setStatus(message);
  if (direction === "pull") await offerUndo(message, startedMs);
  await refreshStatus();
}

// A fetch or upload; a click while another one runs (or its dialog is open) does nothing.
export function runSync(direction: Direction, target: Target): Promise<void> {
  return asOperation(() => syncOnce(direction, target, false));
}

async function browse(fieldId: string): Promise<void> {
  const input = field(fieldId);
  let chosen: string | null;
  try {
    chosen = await pickFolder(input.value === "" ? undefined : input.value);
  } catch {
    return;
  }
  if (chosen) input.value = chosen;
}

function changeStartup(): void {
  const ticked = field("run-at-startup").checked;
  storeStartup(ticked);
  setStatus(
    ticked
      ? "Remember to save paths. On next boot Quindle will run at startup (if you added it to Startup)."
      : "Quindle will no longer run at startup.",
  );
}

async function openStartupFolder(): Promise<void> {
  try {
    await invoke("open_startup_folder");
  } catch (error) {
    setStatus("Could not open folder: " + errorText(error), true);
  }
}

function onCardClick(event: Event): void {
  const origin = event.target;
  if (!(origin instanceof Element)) return;
  const button = origin.closest("button[data-target]");
  if (!button) return;
  const target = button.getAttribute("data-target") as Target;
  if (button.classList.contains("card-fetch")) void runSync("pull", target);
  else if (button.classList.contains("card-upload")) void runSync("push", target);
}

function filled(id: string): boolean {
  return field(id).value.trim() !== "";
}

export function shouldAutoFetch(): boolean {
  const supabase = filled("supabase-url") && filled("supabase-key") && filled("bucket-name");
  const cloud = supabase || filled("cloud-path");
  return filled("save-path") && filled("mods-path") && cloud;
}

function autoFetch(): Promise<void> {
  return asOperation(async () => {
    setStatus("Checking for updates...");
    const startedMs = Date.now();
    let answer: unknown;
    try {
      answer = await callWithProgress("do_sync_pull");
    } catch (error) {
      // The player who pressed Cancel is told it took; any other failure is left unsaid.
      if (errorText(error) === directions.pull.cancelled) setStatus(directions.pull.cancelled);
      else clearStatus();
      return;
    }
    const message = String(record(answer).message ?? "");
    setStatus(message);
    await offerUndo(message, startedMs);
    await refreshStatus();
  });
}

// The desktop's own words for starting with the session: Windows has a Startup folder, Linux
// desktops start what the XDG autostart folder holds at login.
export function onLinux(): boolean {
  const agent = navigator.userAgent;
  return /linux/i.test(navigator.platform) || (/linux|x11/i.test(agent) && !/android/i.test(agent));
}

function applyDesktopWords(): void {
  if (!onLinux()) return;
  element("run-at-startup-caption").textContent = "Run Quindle at login (auto-fetch latest save)";
  element("startup-hint").textContent =
    "Start Quindle at login by placing its quindle.desktop file in the autostart folder:";
}

export interface RunningPage {
  // Stops the timer and the window listeners; the page itself never calls it.
  stop(): void;
}

export async function start(): Promise<RunningPage> {
  operationRunning = false;
  callRunning = false;
  applyDesktopWords();
  await loadSettings();

  const on = (id: string, handler: () => unknown) =>
    element(id).addEventListener("click", () => void handler());
  on("browse-save", () => browse("save-path"));
  on("browse-mods", () => browse("mods-path"));
  on("browse-cloud", () => browse("cloud-path"));
  on("save-config", saveSettings);
  on("sync-pull", () => runSync("pull", "both"));
  on("sync-push", () => runSync("push", "both"));
  element("sync-status-cards").addEventListener("click", onCardClick);
  field("run-at-startup").addEventListener("change", changeStartup);
  on("open-startup", openStartupFolder);
  on("refresh-status", refreshStatus);
  on("undo-fetch", undoFetch);
  on("open-restore-points", showRestorePoints);
  on("cancel-operation", cancelOperation);
  const stopProgress = onProgress(showProgress);

  await refreshStatus();

  const lifetime = new AbortController();
  const timer = setInterval(() => void refreshStatus(), refresh_interval_ms);
  document.addEventListener(
    "visibilitychange",
    () => {
      if (document.visibilityState === "visible") void refreshStatus();
    },
    { signal: lifetime.signal },
  );
  window.addEventListener("focus", () => void refreshStatus(), { signal: lifetime.signal });

  if (shouldAutoFetch()) await autoFetch();

  return {
    stop() {
      clearInterval(timer);
      lifetime.abort();
      stopProgress();
    },
  };
}
