// Types for tests and tools that reuse the demo's pieces.
export function makeDemoHome(base: string): { home: string; logs: string; settings: string };
export function startCrowd(url: string): Promise<{ count: number; stop(): Promise<void> }>;
export function startDemo(options?: { build?: string; listen?: string; keep?: boolean; quiet?: boolean }): Promise<{
  base: string;
  home: string;
  logs: string;
  env: NodeJS.ProcessEnv;
  presenceUrl: string;
  stop(): Promise<void>;
}>;
