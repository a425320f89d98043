// Restore points: the list the player picks one from, what each holds, putting one back (asking
// first), and Undo of the last fetch, which puts back the points it kept.
import { invoke } from "./bridge";
import { refreshStatus } from "./cards";
import { askToOverride, openDialog } from "./dialogs";
import { element, errorText, numberOrNull, record } from "./dom";
import { formatCount, formatMoment, formatSize } from "./format";
import { asOperation, callWithProgress } from "./operation";
import { setStatus, undoablePoints } from "./status_line";

interface RestorePoint {
  id: string;
  folder: string;
  side: string;
  path: string;
  when: number;
  why: string;
  file_count: number | null;
  byte_size: number | null;
  lifetime_earnings: number | null;
  // Whether it was taken from the folder the settings name now.
  current?: boolean;
}

function points(value: unknown): RestorePoint[] {
  if (!Array.isArray(value)) return [];
  return value.map(record).map((point) => ({
    id: String(point.id ?? ""),
    folder: String(point.folder ?? ""),
    side: typeof point.side === "string" ? point.side : "local",
    path: String(point.path ?? ""),
    when: numberOrNull(point.when) ?? 0,
    why: String(point.why ?? ""),
    file_count: numberOrNull(point.file_count),
    byte_size: numberOrNull(point.byte_size),
    lifetime_earnings: numberOrNull(point.lifetime_earnings),
    current: typeof point.current === "boolean" ? point.current : undefined,
  }));
}

function folderName(point: RestorePoint): string {
  const folder = point.folder === "mods" ? "Mods" : "Save";
  return point.side === "local" ? folder : `Cloud ${folder.toLowerCase()}`;
}

function files(count: number): string {
  return count === 1 ? "1 file" : `${formatCount(count)} files`;
}

export function describePoint(point: RestorePoint): { what: string; why: string } {
  const why = [point.why];
  if (point.lifetime_earnings !== null)
    why.push(`lifetime earnings ${formatCount(point.lifetime_earnings)}`);
  if (point.file_count !== null && point.byte_size !== null)
    why.push(`${files(point.file_count)}, ${formatSize(point.byte_size)}`);
  return {
    what: `${folderName(point)} \u00b7 ${formatMoment(point.when)}`,
    why: why.join(" \u00b7 "),
  };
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
  const chosen = undoablePoints();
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
    const cloud = point.side !== "local";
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
