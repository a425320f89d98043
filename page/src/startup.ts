// Starting with the desktop session: the checkbox that registers the window with the desktop, in
// the desktop's own words, and the folder where that registration lives.
import { invoke } from "./bridge";
import { onLinux } from "./desktop";
import { element, errorText } from "./dom";
import { setStatus } from "./status_line";

function checkbox(): HTMLInputElement {
  return element<HTMLInputElement>("run-at-startup");
}

export function applyDesktopWords(): void {
  if (!onLinux()) return;
  element("run-at-startup-caption").textContent = "Run Quindle at login (auto-fetch latest save)";
  element("startup-hint").textContent =
    "Quindle starts at login through its quindle.desktop entry in the autostart folder:";
}

function enabledIn(answer: unknown): boolean {
  return answer !== null && typeof answer === "object" && "enabled" in answer
    ? answer.enabled === true
    : false;
}

// The checkbox shows what the desktop will do at login, read from the system each time the page
// loads; when that cannot be read it stays clear.
export async function showRunAtLogin(): Promise<void> {
  try {
    checkbox().checked = enabledIn(await invoke("get_run_at_login"));
  } catch {
    checkbox().checked = false;
  }
}

// Registers the window with the desktop, or no longer, as the checkbox now says.
export async function changeRunAtLogin(): Promise<void> {
  const wanted = checkbox().checked;
  try {
    checkbox().checked = enabledIn(await invoke("set_run_at_login", { enabled: wanted }));
  } catch (error) {
    setStatus("Could not change run at login: " + String(error), true);
    await showRunAtLogin();
    return;
  }
  if (!wanted) setStatus("Quindle will no longer run at startup.");
  else setStatus(onLinux() ? "Quindle will run at login." : "Quindle will run at Windows startup.");
}

export async function openStartupFolder(): Promise<void> {
  try {
    await invoke("open_startup_folder");
  } catch (error) {
    setStatus("Could not open folder: " + errorText(error), true);
  }
}
