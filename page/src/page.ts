import { invoke, onProgress, type ProgressEvent } from "./bridge";
import { attachConnection, showCloudWarning, showFailureHint, showHint } from "./connection";
import {
  applyPathPlaceholders,
  attachFolderFinding,
  browseStart,
  hideFoundNote,
  offerFoundFolders,
  showPathEnd,
  showSettingsWarnings,
} from "./detect";
import {
  formatProgress,
  formatTime,
  no_time,
  progressShare,
  shortenPath,
  typedPath,
} from "./format";
import { pickFolder } from "./picker";
import { applyDesktopWords, changeRunAtLogin, showRunAtLogin } from "./startup";

type Target = "both" | "save" | "mods";
type Direction = "pull" | "push";

const refresh_interval_ms = 30000;

interface RestorePoint {
  id: string;
  folder: string;
  side: string;
  path: string;
  when: number;
  why: string;
  lifetime_earnings: number | null;
  // Whether it was taken from the folder the settings name now.
  current?: boolean;
}

// What a fetch or upload answers: what happened to each folder and, when the player has to
// decide first, the refusal that ended it.
interface Refusal {
  folder: "save" | "mods";
  reason: "behind" | "both_changed" | "session";
  text: string;
}

// Another PC's game, or this PC's, as the shared storage's lease tells it.
interface PlaySession {
  player: string;
  since: number;
  live: boolean;
  this_pc: boolean;
}

// When the last game on this PC ended before its upload, the time it started.
let pendingUploadSince: number | null = null;
interface SyncAnswer {
  message: string;
  folders: { folder: string; outcome: string; restore_point: string | null }[];
  refusal: Refusal | null;
  // The folder that failed or was cancelled after an earlier one was already replaced.
  stopped: { folder: string; cancelled: boolean; hint?: string | null } | null;
}

// The points the last fetches kept, in the order they were made, which Undo restores.
let undoable: string[] = [];

const config_fields = [
  ["save_path", "save-path"],
  ["mods_path", "mods-path"],
  ["cloud_path", "cloud-path"],
  ["supabase_url", "supabase-url"],
  ["supabase_key", "supabase-key"],
  ["bucket_name", "bucket-name"],
  ["player_name", "player-name"],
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

export function setBadge(
  badge: HTMLElement,
  localNewer: boolean,
  cloudNewer: boolean,
  bothChanged = false,
): void {
  badge.textContent = "";
  badge.className = "status-badge";
  badge.title = "";
  if (bothChanged) {
    badge.textContent = "Changed here and in the cloud \u2013 choose";
    badge.classList.add("badge-both");
  } else if (localNewer) {
    badge.textContent = "Newer locally \u2013 ready to upload";
    badge.classList.add("badge-push");
  } else if (cloudNewer) {
    badge.textContent = "Newer in cloud \u2013 fetch";
    badge.classList.add("badge-pull");
  }
}

// Both cards say the cloud side is unknown, rather than leaving their badges blank as if there
// were nothing to do; the reason is in the tooltip and on the status line.
function showCloudProblem(reason: string): void {
  for (const folder of ["save", "mods"]) {
    const badge = element(`${folder}-badge`);
    badge.textContent = "Could not check the cloud";
    badge.className = "status-badge badge-error";
    badge.title = reason;
  }
}

// Answers whether the settings could be loaded.
async function loadSettings(): Promise<boolean> {
  try {
    const config = record(await invoke("get_config"));
    for (const [key, id] of config_fields) {
      const value = config[key];
      field(id).value = typeof value === "string" ? value : "";
    }
    return true;
  } catch (error) {
    setStatus("Could not load settings: " + errorText(error), true);
    return false;
  }
}

async function saveSettings(): Promise<void> {
  const config: Record<string, string | null> = {};
  for (const [key, id] of config_fields) {
    const typed = field(id).value;
    const value = key.endsWith("_path") ? typedPath(typed) : typed.trim();
    config[key] = value === "" ? null : value;
  }
  let answer: unknown;
  try {
    answer = await invoke("set_config", { config });
  } catch (error) {
    setStatus("Could not save: " + errorText(error), true);
    return;
  }
  hideFoundNote();
  setStatus("Paths saved.");
  showSettingsWarnings(answer);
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

// "20:14" for a time today, else the whole date and time.
function sinceText(seconds: number): string {
  const then = new Date(seconds * 1000);
  if (then.toDateString() !== new Date().toDateString()) return formatTime(seconds);
  return formatTime(seconds).slice(-5);
}

// The save card's line about who is playing, and the Release button for a session that may have
// been left behind.
export function showSession(value: unknown): void {
  const note = element("session-note");
  const release = element("release-session");
  const session = value !== null && typeof value === "object" ? (value as PlaySession) : null;
  note.classList.toggle("hidden", session === null);
  if (!session) return;
  const since = sinceText(session.since);
  element("session-text").textContent = session.live
    ? `${session.player} is playing since ${since}${session.this_pc ? " on this PC" : ""}`
    : `${session.player}'s session since ${since} has gone quiet \u2013 that PC may have crashed`;
  note.classList.toggle("quiet", !session.live);
  release.classList.toggle("hidden", session.live && session.this_pc);
  release.dataset.player = session.player;
  release.dataset.live = String(session.live);
}

function showPendingUpload(value: unknown): void {
  const since = record(value).since;
  pendingUploadSince = value !== null && typeof since === "number" ? since : null;
  element("pending-upload").classList.toggle("hidden", pendingUploadSince === null);
  if (pendingUploadSince !== null)
    element("pending-text").textContent =
      `The game started ${formatTime(pendingUploadSince)} ended before its upload.`;
}

export async function releaseSession(): Promise<void> {
  const button = element("release-session");
  const player = button.dataset.player ?? "";
  const body =
    button.dataset.live === "true"
      ? `${player} is playing right now, as far as the shared storage knows. Release the session only if ${player}'s PC crashed during a game: uploads of the save are no longer held off for it.`
      : `${player}'s session has gone quiet. Release it, so that it holds off no upload?`;
  if (!(await askToOverride(body, "Release"))) return;
  try {
    setStatus(String(record(await invoke("release_session")).message ?? ""));
  } catch (error) {
    setStatus("Error: " + errorText(error), true);
    showFailureHint(error);
  }
  await refreshStatus();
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
    showSession(null);
    showPendingUpload(null);
    showCloudWarning(null);
    return;
  }
  showSession(status.session ?? null);
  showCloudWarning(status.cloud_warning ?? null);
  showPendingUpload(status.pending_upload ?? null);
  for (const [key, id] of time_cells) element(id).textContent = formatTime(timeOf(status, key));
  showPathUsed(element("save-path-used"), status.save_path_used);
  showPathUsed(element("mods-path-used"), status.mods_path_used);
  for (const folder of ["save", "mods"])
    setBadge(
      element(`${folder}-badge`),
      status[`${folder}_local_newer`] === true,
      status[`${folder}_cloud_newer`] === true,
      status[`${folder}_both_changed`] === true,
    );
  if (typeof status.cloud_error === "string") showCloudProblem(status.cloud_error);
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
    const stops = Array.from(
      overlay.querySelectorAll<HTMLElement>("button:not([disabled]):not(.hidden)"),
    );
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

// One way out of the warning dialog besides Cancel.
interface Choice<T> {
  label: string;
  value: T;
}

// Shows the warning with a button for each choice (at most two) and resolves the one the user
// takes, or null when they cancel. Keyboard focus moves onto Cancel and stays inside the dialog;
// Escape cancels.
function askToChoose<T>(title: string, body: string, choices: Choice<T>[]): Promise<T | null> {
  const cancel = element("modal-cancel");
  const buttons = [element("modal-alt"), element("modal-force")].slice(2 - choices.length);
  element("modal-alt").classList.toggle("hidden", choices.length < 2);
  element("modal-title").textContent = title;
  element("modal-body").textContent = body;
  buttons.forEach((button, i) => (button.textContent = choices[i].label));
  const hide = openDialog("modal-overlay", cancel);
  return new Promise((resolve) => {
    const inside = [cancel, ...buttons];
    const close = (chosen: T | null) => {
      cancel.removeEventListener("click", onCancel);
      buttons.forEach((button, i) => button.removeEventListener("click", onChoose[i]));
      document.removeEventListener("keydown", onEscape, true);
      document.removeEventListener("focusin", onFocus, true);
      hide();
      resolve(chosen);
    };
    const onCancel = () => close(null);
    const onChoose = choices.map((choice) => () => close(choice.value));
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close(null);
    };
    // Focus that escapes some other way (a click beside the box, a script) is brought back.
    const onFocus = (event: FocusEvent) => {
      if (!inside.includes(event.target as HTMLElement)) cancel.focus();
    };
    cancel.addEventListener("click", onCancel);
    buttons.forEach((button, i) => button.addEventListener("click", onChoose[i]));
    document.addEventListener("keydown", onEscape, true);
    document.addEventListener("focusin", onFocus, true);
  });
}

// The warning with one way on; true when the user takes it.
async function askToOverride(body: string, confirmLabel: string): Promise<boolean> {
  return (await askToChoose("Warning", body, [{ label: confirmLabel, value: true }])) === true;
}

function points(value: unknown): RestorePoint[] {
  return Array.isArray(value) ? (value.map(record) as unknown as RestorePoint[]) : [];
}

function folderName(point: RestorePoint): string {
  const folder = point.folder === "mods" ? "Mods" : "Save";
  return point.side === "local" || point.side === undefined
    ? folder
    : `Cloud ${folder.toLowerCase()}`;
}

export function describePoint(point: RestorePoint): { what: string; why: string } {
  let why = point.why;
  if (typeof point.lifetime_earnings === "number")
    why += ` \u00b7 lifetime earnings ${Math.round(point.lifetime_earnings)}`;
  return { what: `${folderName(point)} \u00b7 ${formatTime(point.when)}`, why };
}

// The points that the fetches just made kept, offered for undoing.
function offerUndo(points: string[]): void {
  if (points.length === 0) return;
  undoable = points;
  element("undo-fetch").classList.remove("hidden");
}

// Restores the points one after another, with the progress bar and Cancel of a fetch; a point of
// a folder the settings no longer name goes back there only once the player says so.
function restorePoints(chosen: string[]): Promise<void> {
  return asOperation(async () => {
    const messages: string[] = [];
    for (const id of chosen) {
      setStatus("Restoring...");
      let args: Record<string, unknown> = { id };
      for (;;) {
        let answer: Record<string, unknown>;
        try {
          answer = record(await callWithProgress("restore_point", args));
        } catch (error) {
          const text = errorText(error);
          setStatus(
            [...messages, text === "Restore cancelled." ? text : "Error: " + text].join(" "),
            text !== "Restore cancelled.",
          );
          await refreshStatus();
          return;
        }
        const refusal = record(answer.refusal);
        if (answer.ok !== false || refusal.reason !== "moved") {
          messages.push(String(answer.message ?? ""));
          break;
        }
        setStatus("");
        if (!(await askToOverride(String(refusal.text ?? ""), "Restore there"))) {
          setStatus([...messages, "Restore cancelled."].join(" "));
          return;
        }
        args = { id, to_recorded_path: true };
      }
    }
    setStatus(messages.join(" "));
    await refreshStatus();
  });
}

export async function undoFetch(): Promise<void> {
  const chosen = [...undoable];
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
    ["restore-path", point.path],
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
    const cloud = point.side !== "local" && point.side !== undefined;
    const body =
      `Replace ${cloud ? `the ${folderName(point).toLowerCase()}` : `your ${point.folder} folder`}` +
      ` with this restore point?\n\n${what}\n${why}\n\n` +
      "What it holds now is kept as a restore point first.";
    if (await askToOverride(body, "Restore")) await restorePoints([point.id]);
    else setStatus("Restore cancelled.");
  };
  // The points of the folders set now first, then those of folders set before, apart.
  const row = (point: RestorePoint) => pointRow(point, (p) => void choose(p));
  const others = listed.filter((point) => point.current === false);
  list.replaceChildren(...listed.filter((point) => point.current !== false).map(row));
  if (others.length > 0) {
    const heading = document.createElement("li");
    heading.className = "restore-group";
    heading.textContent = "Other folders";
    list.append(heading, ...others.map(row));
  }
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

function readAnswer(answer: unknown): SyncAnswer {
  const fields = record(answer);
  const refusal = fields.refusal;
  return {
    message: String(fields.message ?? ""),
    folders: Array.isArray(fields.folders) ? (fields.folders.map(record) as never) : [],
    refusal: refusal !== null && typeof refusal === "object" ? (refusal as Refusal) : null,
    stopped:
      fields.stopped !== null && typeof fields.stopped === "object"
        ? (fields.stopped as SyncAnswer["stopped"])
        : null,
  };
}

// Whether an answer did something with a folder, rather than finding nothing to do.
function didSomething(answer: SyncAnswer): boolean {
  return answer.folders.some((folder) =>
    ["fetched", "uploaded", "cloud_newer"].includes(folder.outcome),
  );
}

// Asks the player what to do about a refused folder; answers the direction to force, or null.
function askAboutRefusal(refusal: Refusal, direction: Direction): Promise<Direction | null> {
  if (refusal.reason === "both_changed")
    return askToChoose<Direction>("Changed on both sides", refusal.text, [
      { label: "Keep mine (upload)", value: "push" },
      { label: "Keep theirs (fetch)", value: "pull" },
    ]);
  return askToChoose<Direction>("Warning", refusal.text, [
    { label: directions[direction].confirm, value: direction },
  ]);
}

interface Run {
  direction: Direction;
  target: Target;
  force: boolean;
}

// Runs a fetch or upload to its end: a refused folder is put to the player, forced the way they
// choose, and what the refusal kept the run from reaching is then run as asked at first. The
// status line tells everything done, and Undo offers every folder the runs fetched.
async function syncRuns(first: Run, automatic = false): Promise<void> {
  const lines: string[] = [];
  let nothingDone = "";
  const fetchedPoints: string[] = [];
  const pending: Run[] = [first];
  const finish = async (last: string, isError = false) => {
    const told = lines.length > 0 ? lines : [nothingDone];
    setStatus([...told, last].filter((line) => line !== "").join(" "), isError);
    offerUndo(fetchedPoints);
    // A refusal the player turned down changed nothing the cards show.
    if (lines.length > 0 || last !== directions[first.direction].cancelled) await refreshStatus();
  };
  for (let run = pending.shift(); run; run = pending.shift()) {
    const words = directions[run.direction];
    if (!automatic)
      setStatus(run.target === "both" ? `${words.busy}...` : `${words.busy} ${run.target}...`);
    const args: Record<string, unknown> = {};
    if (run.target !== "both") args.target = run.target;
    if (run.force) args.force = true;
    let answer: SyncAnswer;
    try {
      answer = readAnswer(await callWithProgress(words.command, args));
    } catch (error) {
      const text = errorText(error);
      if (text === words.cancelled) await finish(words.cancelled);
      else if (automatic) {
        await finish("Could not check for updates: " + text, true);
        showCloudProblem(text);
      } else await finish("Error: " + text, true);
      showFailureHint(error);
      return;
    }
    // A later run's "nothing new" adds nothing to what an earlier one did.
    if (didSomething(answer)) lines.push(answer.message);
    else if (nothingDone === "") nothingDone = answer.message;
    for (const folder of answer.folders)
      if (folder.outcome === "fetched" && folder.restore_point)
        fetchedPoints.push(folder.restore_point);
    // Its message tells what was done and where it stopped; what was fetched can be undone.
    if (answer.stopped) {
      await finish("", !answer.stopped.cancelled);
      showHint(answer.stopped.hint ?? "");
      return;
    }
    const refusal = answer.refusal;
    if (!refusal) continue;
    if (automatic) {
      await finish(notFetchedText(refusal));
      return;
    }
    clearStatus();
    const chosen = await askAboutRefusal(refusal, run.direction);
    if (!chosen) {
      await finish(words.cancelled);
      return;
    }
    if (run.target === "both" && refusal.folder === "save")
      pending.unshift({ direction: run.direction, target: "mods", force: run.force });
    pending.unshift({ direction: chosen, target: refusal.folder, force: true });
  }
  await finish("");
}

// What the automatic fetch says of a refusal it leaves to the player.
function notFetchedText(refusal: Refusal): string {
  if (refusal.reason === "both_changed")
    return `Not fetched: your ${refusal.folder} changed here and in the cloud since your last sync \u2013 fetch or upload it to choose which to keep.`;
  return "Not fetched: the cloud save appears to be behind your local save.";
}

// A fetch or upload; a click while another one runs (or its dialog is open) does nothing.
export function runSync(direction: Direction, target: Target): Promise<void> {
  return asOperation(() => syncRuns({ direction, target, force: false }));
}

async function browse(fieldId: string): Promise<void> {
  const input = field(fieldId);
  let chosen: string | null;
  try {
    chosen = await pickFolder(await browseStart(fieldId));
  } catch {
    return;
  }
  if (!chosen) return;
  input.value = chosen;
  showPathEnd(input);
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
    await syncRuns({ direction: "pull", target: "both", force: false }, true);
  });
}

export interface RunningPage {
  // Stops the timer and the window listeners; the page itself never calls it.
  stop(): void;
}

export async function start(): Promise<RunningPage> {
  operationRunning = false;
  callRunning = false;
  pendingUploadSince = null;
  applyDesktopWords();
  applyPathPlaceholders();
  const loaded = await loadSettings();
  await showRunAtLogin();

  const on = (id: string, handler: () => unknown) =>
    element(id).addEventListener("click", () => void handler());
  on("browse-save", () => browse("save-path"));
  on("browse-mods", () => browse("mods-path"));
  on("browse-cloud", () => browse("cloud-path"));
  on("save-config", saveSettings);
  on("sync-pull", () => runSync("pull", "both"));
  on("sync-push", () => runSync("push", "both"));
  element("sync-status-cards").addEventListener("click", onCardClick);
  field("run-at-startup").addEventListener("change", () => void changeRunAtLogin());
  attachFolderFinding();
  attachConnection();
  on("open-startup", openStartupFolder);
  on("refresh-status", refreshStatus);
  on("undo-fetch", undoFetch);
  on("open-restore-points", showRestorePoints);
  on("cancel-operation", cancelOperation);
  on("release-session", releaseSession);
  on("upload-pending", () => runSync("push", "both"));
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

  // A game whose upload never ran goes up before anything is fetched over it.
  if (pendingUploadSince !== null)
    setStatus("Your last game ended before its upload \u2013 upload it before you fetch.");
  else if (shouldAutoFetch()) await autoFetch();
  else if (loaded) await offerFoundFolders();

  return {
    stop() {
      clearInterval(timer);
      lifetime.abort();
      stopProgress();
    },
  };
}
