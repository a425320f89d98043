// The page's start: the settings loaded, every handler attached, the status shown and kept fresh,
// the page scrolled to where the player works, then the fetch at start.
import { onProgress } from "./bridge";
import { pendingUpload, refreshStatus, resetCards } from "./cards";
import { attachConnection } from "./connection";
import { applyPathPlaceholders, attachFolderFinding, offerFoundFolders } from "./detect";
import { element, field } from "./dom";
import { leaveRoomForBar, openAt } from "./frame";
import { cancelOperation, resetOperation, showProgress } from "./operation";
import { showRestorePoints, undoFetch } from "./restore_list";
import { browse, isSetUp, loadSettings, saveSettings } from "./settings_form";
import { applyDesktopWords, changeRunAtLogin, openStartupFolder, showRunAtLogin } from "./startup";
import { setStatus } from "./status_line";
import { autoFetch, onCardClick, releaseSession, runSync } from "./sync_actions";

const refresh_interval_ms = 30000;

export interface RunningPage {
  // Stops the timer and the window listeners; the page itself never calls it.
  stop(): void;
}

export async function start(): Promise<RunningPage> {
  resetOperation();
  resetCards();
  // The page decides where it opens, not the scroll position of the last visit.
  if ("scrollRestoration" in history) history.scrollRestoration = "manual";
  const lifetime = new AbortController();
  leaveRoomForBar(lifetime.signal);
  applyDesktopWords();
  applyPathPlaceholders();
  const loaded = await loadSettings();
  await showRunAtLogin();
  openAt(isSetUp());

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

  const timer = setInterval(() => void refreshStatus(), refresh_interval_ms);
  document.addEventListener(
    "visibilitychange",
    () => {
      if (document.visibilityState === "visible") void refreshStatus();
    },
    { signal: lifetime.signal },
  );
  window.addEventListener("focus", () => void refreshStatus(), { signal: lifetime.signal });

  // A game whose upload never ran goes up before anything is fetched over it; one that still runs
  // is not fetched over either.
  const pending = pendingUpload();
  if (pending?.game_running)
    setStatus("Your game still runs without its upload \u2013 upload once you have quit it.");
  else if (pending)
    setStatus("Your last game ended before its upload \u2013 upload it before you fetch.");
  else if (isSetUp()) await autoFetch();
  else if (loaded) await offerFoundFolders();

  return {
    stop() {
      clearInterval(timer);
      lifetime.abort();
      stopProgress();
    },
  };
}
