// The desktop's own words for starting with the session: Windows has a Startup folder, Linux
// desktops start what the XDG autostart folder holds at login.
export function onLinux(): boolean {
  const agent = navigator.userAgent;
  return /linux/i.test(navigator.platform) || (/linux|x11/i.test(agent) && !/android/i.test(agent));
}
