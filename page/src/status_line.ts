// The status line in the bar at the window's bottom: one text, the lines under it (warnings, what
// the player can do about a failure) and the Undo it offers for the fetch it tells of.
import { hintOf } from "./bridge";
import { element } from "./dom";

// The points the last fetches kept, in the order they were made, which Undo restores.
let undoable: string[] = [];

// Any new status line ends the offer to undo the fetch it described.
export function setStatus(text: string, isError = false): void {
  const line = element("sync-status");
  line.textContent = text;
  line.className = isError ? "status error" : "status";
  undoable = [];
  element("undo-fetch").classList.add("hidden");
}

export function clearStatus(): void {
  setStatus("");
}

function addLine(className: string, text: string): void {
  const shown = document.createElement("span");
  shown.className = className;
  shown.textContent = text;
  element("sync-status").append(shown);
}

// What the player can do about a failure, on a line of its own under the status line; the next
// status text replaces it.
export function showHint(hint: string): void {
  if (hint !== "") addLine("status-hint", hint);
}

export function showFailureHint(error: unknown): void {
  showHint(hintOf(error));
}

// Something that looks wrong, on a line of its own under the status line.
export function showWarning(warning: string): void {
  addLine("status-warning", warning);
}

// set_config's warnings, each on a line of its own under "Paths saved."; the next status text
// replaces them with the rest of the line.
export function showSettingsWarnings(answer: unknown): void {
  const warnings =
    answer !== null && typeof answer === "object" && "warnings" in answer
      ? (answer as { warnings: unknown }).warnings
      : [];
  if (!Array.isArray(warnings)) return;
  for (const warning of warnings) if (typeof warning === "string") showWarning(warning);
}

// The points that the fetches just made kept, offered for undoing.
export function offerUndo(points: string[]): void {
  if (points.length === 0) return;
  undoable = points;
  element("undo-fetch").classList.remove("hidden");
}

export function undoablePoints(): string[] {
  return [...undoable];
}
