// The game world as the program knows it without reading anything: planets (with
// fallback framing that start-up replaces from the maps), servers, classes and the
// few non-planet places worth naming. Order of `fallbackPlanets` is significant:
// it breaks ties in name lookups and in every planet list the views show.

export type Faction = 'imp' | 'rep';

// Lookup tables keyed by text from logs must not answer for "constructor" and the like.
function table<T>(entries: Record<string, T>): Readonly<Record<string, T>> {
  return Object.freeze(Object.assign(Object.create(null) as Record<string, T>, entries));
}

export type PlanetCategory =
  | 'Fleets & Hubs'
  | 'Capitals'
  | 'Origin Worlds'
  | 'Core Worlds'
  | 'Outer Rim'
  | 'Frontier';

export type Biome =
  | 'city'
  | 'desert'
  | 'ice'
  | 'jungle'
  | 'grass'
  | 'swamp'
  | 'ocean'
  | 'volcanic'
  | 'station'
  | 'industrial'
  | 'redrock';

/** [xMin, xMax, yMin, yMax] */
export type Bounds = readonly [number, number, number, number];
export type Point = readonly [number, number];

export interface Planet {
  readonly id: string;
  readonly slug: string;
  readonly name: string;
  readonly category: PlanetCategory;
  readonly biome: Biome;
  /** Game units. */
  readonly bounds: Bounds;
  /** Game units. */
  readonly hotspots: readonly Point[];
  readonly faction?: Faction;
}

export const planetCategories: readonly PlanetCategory[] = [
  'Fleets & Hubs',
  'Capitals',
  'Origin Worlds',
  'Core Worlds',
  'Outer Rim',
  'Frontier',
];

type Row = [string, string, string, PlanetCategory, Biome, Faction | '-', Bounds, Point[]];

const rows: Row[] = [
  ['137438989504', 'imperial-fleet', 'Imperial Fleet', 'Fleets & Hubs', 'station', 'imp', [-7200, 7200, -7200, 7200], [[-4400, -4500], [-4300, -4300], [4800, 4900], [-4550, -4650]]],
  ['137438989514', 'republic-fleet', 'Republic Fleet', 'Fleets & Hubs', 'station', 'rep', [-7200, 7200, -7200, 7200], [[-4800, -4700], [-4700, -4900], [-6600, -6700]]],
  ['833571547775726', 'odessen', 'Odessen', 'Fleets & Hubs', 'station', '-', [-900, 500, -300, 900], [[-300, 220], [-420, 120]]],
  ['137438987726', 'coruscant', 'Coruscant', 'Capitals', 'city', 'rep', [-4300, 3000, -5200, 1800], [[-3400, -4200], [2100, 900], [-900, -1300]]],
  ['137438954928', 'dromund-kaas', 'Dromund Kaas', 'Capitals', 'jungle', 'imp', [-2300, 1200, -1100, 2100], [[-1900, -700], [400, 1500], [-200, 300]]],
  ['137438953533', 'tython', 'Tython', 'Origin Worlds', 'grass', 'rep', [-1600, 1600, -1600, 1600], [[-200, -450], [600, 300]]],
  ['137438953622', 'korriban', 'Korriban', 'Origin Worlds', 'redrock', 'imp', [-700, 1250, -700, 800], [[-300, -400], [800, 400]]],
  ['137438954894', 'ord-mantell', 'Ord Mantell', 'Origin Worlds', 'grass', 'rep', [-1100, 1200, -900, 900], [[-700, -500], [600, 300]]],
  ['137438988437', 'hutta', 'Hutta', 'Origin Worlds', 'swamp', 'imp', [-1500, 1200, -900, 1500], [[-550, 330], [-100, 900]]],
  ['137438987583', 'alderaan', 'Alderaan', 'Core Worlds', 'grass', '-', [-2900, 2300, -2900, 2000], [[-2400, -2300], [1500, 1200], [-300, -800]]],
  ['137438955045', 'balmorra-imp', 'Balmorra', 'Core Worlds', 'industrial', 'imp', [-2100, 2200, -500, 2300], [[-1700, 200], [1500, 1900]]],
  ['137438986584', 'balmorra-rep', 'Balmorra', 'Core Worlds', 'industrial', 'rep', [-2100, 2200, -500, 2300], [[-1700, 200], [1500, 1900]]],
  ['137438986532', 'taris-rep', 'Taris', 'Core Worlds', 'industrial', 'rep', [-1500, 1000, -300, 1100], [[-1100, 100], [600, 700]]],
  ['137438987374', 'taris-imp', 'Taris', 'Core Worlds', 'industrial', 'imp', [-1500, 1000, -300, 1100], [[-1100, 100], [600, 700]]],
  ['137438986595', 'corellia', 'Corellia', 'Core Worlds', 'city', '-', [-3000, 3000, -3000, 3000], [[-1200, 800], [900, -1500]]],
  ['833571547775706', 'manaan', 'Manaan', 'Core Worlds', 'ocean', '-', [800, 1800, -500, 600], [[1320, 20]]],
  ['137438987989', 'nar-shaddaa', 'Nar Shaddaa', 'Outer Rim', 'city', '-', [-4300, 3300, -3500, 4000], [[-944, -785], [-3700, 3200], [2500, -2600], [1100, 1400]]],
  ['137438987025', 'tatooine', 'Tatooine', 'Outer Rim', 'desert', '-', [-1900, 1900, -1300, 3900], [[-1400, 3200], [1200, -600], [-200, 1200]]],
  ['137438987388', 'hoth', 'Hoth', 'Outer Rim', 'ice', '-', [-2900, 1300, -200, 1800], [[-2500, 100], [700, 1300]]],
  ['137438987150', 'belsavis', 'Belsavis', 'Outer Rim', 'jungle', '-', [-1700, 2900, -3600, 1900], [[-1200, 1400], [2200, -2800]]],
  ['137438987149', 'voss', 'Voss', 'Outer Rim', 'grass', '-', [-2600, 1200, -2600, 900], [[-2200, -2100], [700, 400]]],
  ['137438987570', 'quesh', 'Quesh', 'Outer Rim', 'swamp', '-', [200, 1500, -400, 700], [[850, 110]]],
  ['137438955315', 'ilum', 'Ilum', 'Outer Rim', 'ice', '-', [-2600, 1300, -1800, 1500], [[-2100, -1300], [800, 1000]]],
  ['833571547775701', 'makeb', 'Makeb', 'Outer Rim', 'industrial', '-', [-4100, 4900, -4600, 3500], [[-3500, -4000], [4200, 2800]]],
  ['833571547775718', 'rishi', 'Rishi', 'Outer Rim', 'ocean', '-', [-1100, 1300, -2500, 900], [[-700, -2100], [900, 400]]],
  ['833571547775717', 'yavin-4', 'Yavin 4', 'Outer Rim', 'jungle', '-', [-700, 3700, -600, 800], [[-300, -200], [3300, 400]]],
  ['833571547775722', 'ziost', 'Ziost', 'Outer Rim', 'volcanic', '-', [-2300, 2300, -900, 1200], [[-1800, -500], [1900, 800]]],
  ['833571547775749', 'iokath', 'Iokath', 'Outer Rim', 'industrial', '-', [-700, 1100, -700, 2200], [[-400, -300], [800, 1900]]],
  ['833571547775785', 'ossus', 'Ossus', 'Outer Rim', 'desert', '-', [-900, 5600, -4800, 900], [[-500, 400], [5000, -4300]]],
  ['833571547775786', 'dantooine', 'Dantooine', 'Outer Rim', 'grass', '-', [-1200, 700, -200, 2900], [[-900, 200], [300, 2500]]],
  ['137438992608', 'black-hole', 'The Black Hole', 'Outer Rim', 'industrial', '-', [-400, 300, 0, 550], [[-100, 250]]],
  ['137438992756', 'section-x', 'Section X', 'Outer Rim', 'jungle', '-', [500, 1600, -2300, -1100], [[1000, -1700]]],
  ['945872057669595', 'onderon', 'Onderon', 'Frontier', 'jungle', '-', [-1100, 1000, -1250, 600], [[-640, 55], [700, -900]]],
  ['945872057669597', 'mek-sha', 'Mek-Sha', 'Frontier', 'station', '-', [-400, 1100, -100, 4400], [[-100, 200], [700, 3900]]],
  ['945872057669636', 'ruhnuk', 'Ruhnuk', 'Frontier', 'redrock', '-', [-1900, 1200, -1700, 1100], [[-1500, -1300], [900, 700]]],
  ['137438993357', 'oricon', 'Oricon', 'Frontier', 'volcanic', '-', [-900, 1400, -300, 500], [[-500, 100], [1000, 200]]],
  ['833571547775804', 'kessans-landing', "Kessan's Landing", 'Frontier', 'grass', '-', [-700, 500, -600, 500], [[-300, -200], [200, 300]]],
  ['833571547775805', 'copero', 'Copero', 'Frontier', 'ice', '-', [-200, 400, -250, 150], [[80, -40]]],
];

/** The catalogue with its built-in framing, before the maps refine it. */
export const fallbackPlanets: readonly Planet[] = rows.map(
  ([id, slug, name, category, biome, faction, bounds, hotspots]) => ({
    id,
    slug,
    name,
    category,
    biome,
    bounds,
    hotspots,
    ...(faction === '-' ? {} : { faction }),
  }),
);

export interface BiomePalette {
  /** Five colours, lowest ground first. */
  readonly bands: readonly [string, string, string, string, string];
  readonly water: string;
  readonly accent: string;
  readonly grid: string;
}

export const biomePalettes: Readonly<Record<Biome, BiomePalette>> = {
  city: { bands: ['#151a24', '#1c2330', '#242d3c', '#2d3748', '#38445a'], water: '#0f131b', accent: '#7dd3fc', grid: '#3b4a63' },
  desert: { bands: ['#3a2a1a', '#5a4326', '#7a5b33', '#9a7742', '#b8955a'], water: '#2a3a44', accent: '#fbbf24', grid: '#6a5236' },
  ice: { bands: ['#1a2a3a', '#2a4258', '#3f5e7a', '#6b8aa6', '#a9c2d8'], water: '#122030', accent: '#bae6fd', grid: '#4a6a86' },
  jungle: { bands: ['#0f1f16', '#173222', '#1f452d', '#2c5c39', '#3f7347'], water: '#0b1a2a', accent: '#86efac', grid: '#2c5c39' },
  grass: { bands: ['#1a2a1c', '#263d28', '#355235', '#4a6b43', '#6b8a55'], water: '#1a3550', accent: '#bef264', grid: '#4a6b43' },
  swamp: { bands: ['#1a1f14', '#2b3320', '#3c472c', '#525c38', '#6a7346'], water: '#232b1e', accent: '#a3e635', grid: '#525c38' },
  ocean: { bands: ['#0d2a3e', '#12405a', '#1b5a78', '#2f7a98', '#d9c9a0'], water: '#0a2233', accent: '#67e8f9', grid: '#2f7a98' },
  volcanic: { bands: ['#1c1414', '#2c1c1a', '#3e2622', '#55302a', '#6e3a2e'], water: '#3a1108', accent: '#fb7185', grid: '#55302a' },
  station: { bands: ['#0e1016', '#151923', '#1d2331', '#262e40', '#33405a'], water: '#0a0c12', accent: '#a5b4fc', grid: '#33405a' },
  industrial: { bands: ['#1a1b1e', '#26282c', '#33363c', '#42464e', '#575c66'], water: '#141b22', accent: '#fda4af', grid: '#42464e' },
  redrock: { bands: ['#2a1410', '#3f1f16', '#5a2c1e', '#7a3d27', '#9a5232'], water: '#1a1a24', accent: '#f97316', grid: '#7a3d27' },
};

export type Region = 'NA' | 'EU' | 'APAC';

export interface ServerInfo {
  readonly id: string;
  readonly name: string;
  readonly short: string;
  readonly region: Region;
  readonly hue: number;
}

/** The servers a user can pick, in display order. */
export const servers: readonly ServerInfo[] = [
  { id: 'he3000', name: 'Star Forge', short: 'SF', region: 'NA', hue: 200 },
  { id: 'he3001', name: 'Satele Shan', short: 'SS', region: 'NA', hue: 40 },
  { id: 'he4000', name: 'Darth Malgus', short: 'DM', region: 'EU', hue: 0 },
  { id: 'he4001', name: 'Tulak Hord', short: 'TH', region: 'EU', hue: 280 },
  { id: 'he4002', name: 'The Leviathan', short: 'LV', region: 'EU', hue: 160 },
  { id: 'he4003', name: 'Shae Vizla', short: 'SV', region: 'APAC', hue: 320 },
];

/** Display names of every server a log can mention, the test server included. */
export const serverNames: Readonly<Record<string, string>> = table({
  ...Object.fromEntries(servers.map((s) => [s.id, s.name])),
  he8000: 'PTS',
});

export function serverById(id: string | null | undefined): ServerInfo | undefined {
  return id ? servers.find((s) => s.id === id) : undefined;
}

export interface ClassInfo {
  readonly faction: Faction;
  readonly role: string;
  readonly color: string;
}

/** Keyed by the class name of the log's "DisciplineChanged" line. */
export const classInfo: Readonly<Record<string, ClassInfo>> = table({
  'Sith Warrior': { faction: 'imp', role: 'Warrior', color: '#ef4444' },
  Juggernaut: { faction: 'imp', role: 'Warrior', color: '#ef4444' },
  Marauder: { faction: 'imp', role: 'Warrior', color: '#f97316' },
  'Sith Inquisitor': { faction: 'imp', role: 'Inquisitor', color: '#a855f7' },
  Assassin: { faction: 'imp', role: 'Inquisitor', color: '#a855f7' },
  Sorcerer: { faction: 'imp', role: 'Inquisitor', color: '#c084fc' },
  'Bounty Hunter': { faction: 'imp', role: 'Hunter', color: '#f59e0b' },
  Mercenary: { faction: 'imp', role: 'Hunter', color: '#f59e0b' },
  Powertech: { faction: 'imp', role: 'Hunter', color: '#fbbf24' },
  'Imperial Agent': { faction: 'imp', role: 'Agent', color: '#38bdf8' },
  Operative: { faction: 'imp', role: 'Agent', color: '#38bdf8' },
  Sniper: { faction: 'imp', role: 'Agent', color: '#0ea5e9' },
  'Jedi Knight': { faction: 'rep', role: 'Knight', color: '#60a5fa' },
  Guardian: { faction: 'rep', role: 'Knight', color: '#60a5fa' },
  Sentinel: { faction: 'rep', role: 'Knight', color: '#3b82f6' },
  'Jedi Consular': { faction: 'rep', role: 'Consular', color: '#34d399' },
  Sage: { faction: 'rep', role: 'Consular', color: '#34d399' },
  Shadow: { faction: 'rep', role: 'Consular', color: '#10b981' },
  Trooper: { faction: 'rep', role: 'Trooper', color: '#facc15' },
  Vanguard: { faction: 'rep', role: 'Trooper', color: '#facc15' },
  Commando: { faction: 'rep', role: 'Trooper', color: '#eab308' },
  Smuggler: { faction: 'rep', role: 'Smuggler', color: '#fb923c' },
  Gunslinger: { faction: 'rep', role: 'Smuggler', color: '#fb923c' },
  Scoundrel: { faction: 'rep', role: 'Smuggler', color: '#f97316' },
});

export type PlaceKind = 'planet' | 'ship' | 'stronghold' | 'other';

export interface KnownPlace {
  readonly name: string;
  readonly kind: 'ship' | 'stronghold';
}

/** Areas that are not planets but have a fixed name and kind, by area id. */
export const knownPlaces: Readonly<Record<string, KnownPlace>> = table({
  '137438962210': { name: 'Kaas City Apartment', kind: 'stronghold' },
  '137438956742': { name: 'Fury', kind: 'ship' },
  '137438956741': { name: 'Fury', kind: 'ship' },
  '137438988857': { name: 'D5-Mantis', kind: 'ship' },
  '137438956734': { name: 'X-70 Phantom', kind: 'ship' },
});

export const shipPattern = /\b(fury|phantom|mantis|defender|thunderclap|freighter|starship)\b/i;
export const strongholdPattern =
  /\b(stronghold|sky palace|apartment|homestead|retreat|hideout|estate|mobile base|flagship|temple)\b/i;
