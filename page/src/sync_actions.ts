// Fetches and uploads, all or one folder, as the player starts them or the page does at start:
// a refusal is put to the player, the outcome goes to the status line, and what a fetch replaced
// is offered for undoing. Also freeing a play session left behind.
import { invoke } from "./bridge";
import { refreshStatus, showCloudProblem } from "./cards";
import { askToOverride } from "./dialogs";
import { element, errorText, record } from "./dom";
import { formatMoment } from "./format";
import { asOperation, callWithProgress } from "./operation";
import {
  askAboutRefusal,
  notFetchedText,
  readRefusal,
  type Direction,
  type Refusal,
} from "./refusals";
import { clearStatus, offerUndo, setStatus, showFailureHint, showHint } from "./status_line";

export type Target = "both" | "save" | "mods";

// What a fetch or upload answers: what happened to each folder and, when the player has to
// decide first, the refusal that ended it.
interface SyncAnswer {
  message: string;
  folders: { folder: string; outcome: string; restore_point: string | null }[];
  refusal: Refusal | null;
  // The folder that failed or was cancelled after an earlier one was already replaced.
  stopped: { folder: string; cancelled: boolean; hint?: string | null } | null;
}

const directions = {
  pull: { command: "do_sync_pull", busy: "Fetching", cancelled: "Fetch cancelled." },
  push: { command: "do_sync_push", busy: "Uploading", cancelled: "Upload cancelled." },
} as const;

function readAnswer(answer: unknown): SyncAnswer {
  const fields = record(answer);
  return {
    message: String(fields.message ?? ""),
    folders: Array.isArray(fields.folders) ? (fields.folders.map(record) as never) : [],
    refusal: readRefusal(fields.refusal),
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

// A fetch or upload; a click while another one runs (or its dialog is open) does nothing.
export function runSync(direction: Direction, target: Target): Promise<void> {
  return asOperation(() => syncRuns({ direction, target, force: false }));
}

// The fetch at start: it asks nothing, and leaves a refusal to the player.
export function autoFetch(): Promise<void> {
  return asOperation(async () => {
    setStatus("Checking for updates...");
    await syncRuns({ direction: "pull", target: "both", force: false }, true);
  });
}

// One handler for the cards' Fetch and Upload buttons.
export function onCardClick(event: Event): void {
  const origin = event.target;
  if (!(origin instanceof Element)) return;
  const button = origin.closest("button[data-target]");
  if (!button) return;
  const target = button.getAttribute("data-target") as Target;
  if (button.classList.contains("card-fetch")) void runSync("pull", target);
  else if (button.classList.contains("card-upload")) void runSync("push", target);
}

export async function releaseSession(): Promise<void> {
  const button = element("release-session");
  const player = button.dataset.player ?? "";
  const since = Number(button.dataset.since);
  const started = Number.isFinite(since) ? ` (since ${formatMoment(since)})` : "";
  const body =
    button.dataset.live === "true"
      ? `${player} is playing right now${started}, as far as the shared storage knows. Release the session only if ${player}'s PC crashed during a game: uploads of the save are no longer held off for it.`
      : `${player}'s session${started} has gone quiet. Release it, so that it holds off no upload?`;
  if (!(await askToOverride(body, "Release"))) return;
  try {
    setStatus(String(record(await invoke("release_session")).message ?? ""));
  } catch (error) {
    setStatus("Error: " + errorText(error), true);
    showFailureHint(error);
  }
  await refreshStatus();
}
