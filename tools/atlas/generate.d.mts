// Types for tests that build the schematic atlas in memory.
export interface GeneratedMap {
  name: string;
  label: string;
  kind: 'world' | 'region' | 'interior';
  id: string;
  depth: number;
  file: string;
  size: [number, number];
  bounds: [number, number, number, number];
  height: [number, number];
  parent: string | null;
  phase: boolean;
}
export type GeneratedDatabase = Record<string, { slug: string; name: string; maps: GeneratedMap[] }>;
export function buildDatabase(text: string): GeneratedDatabase;
export function formatDatabase(db: GeneratedDatabase): string;
export const defaultSource: string;
export const defaultOutput: string;
