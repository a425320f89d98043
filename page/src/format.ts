export const no_time = "\u2013";

const shown_path_length = 55;

function two(value: number): string {
  return String(value).padStart(2, "0");
}

// Seconds since 1970 as "DD-MM-YYYY HH:MM" in the local time zone; 0 is a real time.
export function formatTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return no_time;
  const date = new Date(seconds * 1000);
  return (
    `${two(date.getDate())}-${two(date.getMonth() + 1)}-${date.getFullYear()} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`
  );
}

// Keeps the end of a long path, where the folder names that tell paths apart are.
export function shortenPath(path: string): string {
  if (path.length <= shown_path_length) return path;
  return "\u2026" + path.slice(path.length - (shown_path_length - 1));
}
