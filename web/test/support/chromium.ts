/**
 * The system's Chromium as tests drive it through playwright-core: headless, and quiet on
 * the network (no QUIC, no background fetches, no component or sync updates), so a run
 * touches nothing but loopback. Pass to `chromium.launch` or `launchPersistentContext`.
 */
export const chromiumOptions = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};
