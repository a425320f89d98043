// The one operation the page runs at a time (a fetch, an upload, a restore): the buttons that
// would start another are off meanwhile, and its progress shows in the status bar with a Cancel.
import { invoke, type ProgressEvent } from "./bridge";
import { element } from "./dom";
import { formatProgress, progressShare } from "./format";

const operation_buttons = "#sync-pull, #sync-push, .card-fetch, .card-upload";

// True from the click that starts a fetch or upload until its last answer, dialog included.
let operationRunning = false;
// True while a command of that operation is with the backend, so progress can be shown.
let callRunning = false;
let cancelAsked = false;

export function resetOperation(): void {
  operationRunning = false;
  callRunning = false;
  cancelAsked = false;
}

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

// Runs one fetch, upload or restore command with the progress bar shown for as long as it runs.
export async function callWithProgress(command: string, args: object = {}): Promise<unknown> {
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

export async function cancelOperation(): Promise<void> {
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
export async function asOperation(body: () => Promise<void>): Promise<void> {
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
