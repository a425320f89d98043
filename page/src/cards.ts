// The synchronisation card's status cards, one per folder, and the lines under them: the times
// and paths the status gives, which side is newer, who is playing, a game whose upload is due, and
// why the cloud could not be read.
import { invoke } from "./bridge";
import { element, numberOrNull, objectOrNull, record } from "./dom";
import { formatTime, momentInSentence, no_time, shortenPath } from "./format";

// Another PC's game, or this PC's, as the shared storage's lease tells it.
interface PlaySession {
  player: string;
  since: number;
  live: boolean;
  this_pc: boolean;
}

// A game of this PC whose upload no wrap will run: when it started, and whether it still runs
// (its wrap was killed during the game).
export interface PendingUpload {
  since: number;
  game_running: boolean;
}

let pending: PendingUpload | null = null;

const time_cells = [
  ["save_local_mtime", "save-local-time"],
  ["save_cloud_mtime", "save-cloud-time"],
  ["mods_local_mtime", "mods-local-time"],
  ["mods_cloud_mtime", "mods-cloud-time"],
] as const;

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

// Both cards say the cloud side is unknown, and why, rather than leaving their badges blank as if
// there were nothing to do.
export function showCloudProblem(reason: string): void {
  for (const folder of ["save", "mods"]) {
    const badge = element(`${folder}-badge`);
    badge.textContent = `Could not check the cloud: ${reason}`;
    badge.className = "status-badge badge-error";
    badge.title = reason;
  }
}

function showPathUsed(cell: HTMLElement, path: unknown): void {
  const full = typeof path === "string" ? path : "";
  cell.textContent = full ? shortenPath(full) : "";
  cell.title = full;
}

function readSession(value: unknown): PlaySession | null {
  const session = objectOrNull(value);
  if (!session) return null;
  return {
    player: String(session.player ?? ""),
    since: numberOrNull(session.since) ?? 0,
    live: session.live === true,
    this_pc: session.this_pc === true,
  };
}

// The save card's line about who is playing, and the Release button for a session that may have
// been left behind. The line keeps its place when empty, so the buttons below it stay put.
export function showSession(value: unknown): void {
  const note = element("session-note");
  const release = element("release-session");
  const session = readSession(value);
  note.classList.toggle("hidden", session === null);
  if (!session) {
    element("session-text").textContent = "";
    element("session-text").title = "";
    return;
  }
  const since = momentInSentence(session.since);
  const text = session.live
    ? `${session.player} is playing${session.this_pc ? " on this PC" : ""} since ${since}`
    : `${session.player}'s session since ${since} has gone quiet \u2013 that PC may have crashed`;
  element("session-text").textContent = text;
  element("session-text").title = text;
  note.classList.toggle("quiet", !session.live);
  release.classList.toggle("hidden", session.live && session.this_pc);
  release.dataset.player = session.player;
  release.dataset.live = String(session.live);
  release.dataset.since = String(session.since);
}

function showPendingUpload(value: unknown): void {
  const marker = objectOrNull(value);
  const since = numberOrNull(marker?.since);
  pending = since === null ? null : { since, game_running: marker?.game_running === true };
  element("pending-upload").classList.toggle("hidden", pending === null);
  if (!pending) return;
  element("pending-text").textContent = pending.game_running
    ? `The game started ${momentInSentence(pending.since)} still runs, but the wrap that would ` +
      "upload it afterwards has ended \u2013 upload once you have quit the game."
    : `The game started ${momentInSentence(pending.since)} ended before its upload.`;
  // Uploading in the middle of a game would send a save the game is still writing.
  element("upload-pending").classList.toggle("hidden", pending.game_running);
}

// The game of this PC whose upload is due, as the last status told it.
export function pendingUpload(): PendingUpload | null {
  return pending;
}

// The status's word that the bucket only looks empty to a key that may not read it.
export function showCloudWarning(value: unknown): void {
  const note = element("cloud-note");
  note.textContent = typeof value === "string" ? value : "";
  note.classList.toggle("hidden", typeof value !== "string");
}

export function resetCards(): void {
  pending = null;
}

// Asks for the status and shows it; answers it, or null when it could not be had.
export async function refreshStatus(): Promise<Record<string, unknown> | null> {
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
    return null;
  }
  showSession(status.session ?? null);
  showCloudWarning(status.cloud_warning ?? null);
  showPendingUpload(status.pending_upload ?? null);
  for (const [key, id] of time_cells)
    element(id).textContent = formatTime(numberOrNull(status[key]));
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
  return status;
}
