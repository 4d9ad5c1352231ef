// Generates resources/pokemons.tsv.gz (the Pokémon table), categories.tsv (the icon category of
// every row, read by arenavox-sv-generate-icons) and resources/vocabulary/moves.tsv (the Japanese
// names of the moves Scarlet/Violet lets players use) from the pinned public data packages and the
// hand-written supplement.json. Run by hand: `npm ci && npm run generate`; commit the outputs.
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {gzipSync} from 'node:zlib';

import {Dex} from '@pkmn/dex';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const supplement = JSON.parse(readFileSync(join(here, 'supplement.json'), 'utf8'));

const SPECIES_COUNT = 1025;
const japaneseNames = require('pokemon/data/ja.json');

// Formes that never stand on a Scarlet/Violet team: other games' battle mechanics (Mega
// Evolution, Primal Reversion, Dynamax, totems), Let's Go partners and the contest-only
// cosplay Pikachu. Battle-only formes that Scarlet/Violet has (Zen Mode, Complete Zygarde,
// terastallised Ogerpon, ...) stay in the table.
const EXCLUDED_NONSTANDARD = new Set(['LGPE', 'CAP', 'Future', 'Gigantamax', 'Custom-Excluded']);
const EXCLUDED_FORME = /(^|-)(Mega|Primal|Gmax|Totem)(-|$)/;
const COSPLAY_PIKACHU = new Set(['Rock-Star', 'Belle', 'Pop-Star', 'PhD', 'Libre', 'Cosplay']);

// The Pokémon seen most in ranked battles, searched first ("very-major", then "major").
const VERY_MAJOR = [
  'Incineroar', 'Flutter Mane', 'Urshifu-Rapid-Strike', 'Rillaboom', 'Amoonguss', 'Chien-Pao',
  'Tornadus', 'Kingambit', 'Iron Hands', 'Ogerpon-Hearthflame', 'Farigiraf',
];
const MAJOR = [
  'Urshifu', 'Landorus-Therian', 'Landorus', 'Raging Bolt', 'Gholdengo', 'Dragonite', 'Indeedee-F',
  'Indeedee', 'Pelipper', 'Archaludon', 'Grimmsnarl', 'Whimsicott', 'Ogerpon-Wellspring', 'Ogerpon',
  'Ogerpon-Cornerstone', 'Iron Boulder', 'Ursaluna', 'Ursaluna-Bloodmoon', 'Gastrodon', 'Gastrodon-East',
  'Entei', 'Chi-Yu', 'Ting-Lu', 'Wo-Chien', 'Porygon2', 'Arcanine', 'Arcanine-Hisui', 'Talonflame',
  'Murkrow', 'Sinistcha', 'Sinistcha-Masterpiece', 'Maushold', 'Maushold-Four', 'Dondozo',
  'Tatsugiri', 'Tatsugiri-Droopy', 'Tatsugiri-Stretchy', 'Torkoal', 'Lilligant-Hisui', 'Volcarona',
  'Iron Bundle', 'Iron Moth', 'Iron Crown', 'Iron Valiant', 'Iron Treads', 'Iron Jugulis',
  'Great Tusk', 'Roaring Moon', 'Walking Wake', 'Gouging Fire', 'Scream Tail', 'Brute Bonnet',
  'Sandy Shocks', 'Slither Wing', 'Annihilape', 'Garchomp', 'Glimmora', 'Tyranitar',
  'Kommo-o', 'Baxcalibur', 'Meowscarada', 'Skeledirge', 'Quaquaval', 'Palafin', 'Armarouge',
  'Ceruledge', 'Gardevoir', 'Hatterene', 'Clefable', 'Sableye', 'Pincurchin', 'Electabuzz',
  'Thundurus', 'Thundurus-Therian', 'Tornadus-Therian', 'Enamorus', 'Enamorus-Therian',
  'Rotom-Wash', 'Rotom-Heat', 'Gengar', 'Kilowattrel', 'Hydreigon', 'Dragapult', 'Tinkaton',
  'Corviknight', 'Scizor', 'Lucario', 'Gyarados', 'Cresselia', 'Jumpluff', 'Smeargle',
  'Oranguru', 'Comfey', 'Pachirisu', 'Mimikyu', 'Hariyama', 'Gallade', 'Politoed', 'Ninetales-Alola',
  'Abomasnow', 'Goodra-Hisui', 'Kleavor', 'Basculegion', 'Basculegion-F', 'Okidogi', 'Munkidori',
  'Fezandipiti', 'Pecharunt', 'Hitmontop', 'Sneasler', 'Milotic', 'Ditto', 'Ninetales', 'Weezing-Galar',
  'Cinderace', 'Tauros-Paldea-Blaze', 'Tauros-Paldea-Aqua', 'Heatran', 'Regieleki',
];

const typeValue = (type) => type.toLowerCase();

// PokeAPI's CSV dump, packaged by `pokedex`: Japanese form names up to generation 7.
function readCsv(name) {
  const text = readFileSync(require.resolve(`pokedex/data/csv/${name}`), 'utf8');
  const [header, ...lines] = text.split(/\r?\n/).filter((line) => line.length > 0);
  const keys = header.split(',');
  return lines.map((line) => Object.fromEntries(line.split(',').map((value, i) => [keys[i], value])));
}

function pokeapiForms() {
  const pokemonSpecies = new Map(readCsv('pokemon.csv').map((p) => [p.id, p]));
  const names = new Map();
  for (const language of ['11', '1']) {  // kana (ja-Hrkt) wins over kanji (ja)
    for (const row of readCsv('pokemon_form_names.csv')) {
      if (row.local_language_id === language && row.form_name) names.set(row.pokemon_form_id, row.form_name);
    }
  }
  const bySpecies = new Map();
  for (const form of readCsv('pokemon_forms.csv')) {
    const pokemon = pokemonSpecies.get(form.pokemon_id);
    const entry = {
      identifier: form.form_identifier,
      isDefault: form.is_default === '1' && pokemon.is_default === '1',
      name: names.get(form.id) ?? '',
    };
    const list = bySpecies.get(Number(pokemon.species_id)) ?? [];
    list.push(entry);
    bySpecies.set(Number(pokemon.species_id), list);
  }
  return bySpecies;
}

const normalise = (forme) =>
  forme.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
      .replace(/[ _]/g, '-').replace(/['.%’]/g, '');

function japaneseFormName(species, forms) {
  if (species.name in supplement.formNames) return supplement.formNames[species.name];
  const list = forms ?? [];
  const wanted = supplement.pokeapiForms[species.name] ??
      normalise(species.forme || species.baseForme || '');
  const match = list.find((form) => form.identifier === wanted) ??
      (species.forme ? undefined : list.find((form) => form.isDefault));
  return match ? match.name : '';
}

function category(species, base) {
  const tags = base.tags ?? [];
  if (tags.includes('Restricted Legendary') || tags.includes('Sub-Legendary') || tags.includes('Mythical')) {
    return 'legend';
  }
  const evos = species.evos?.length ? species.evos : base.evos;
  const prevo = species.prevo || base.prevo;
  if (evos?.length && !prevo) return 'not-evolved';
  if (evos?.length && prevo) return 'evolving';
  return 'normal';
}

function buildRows() {
  const formsBySpecies = pokeapiForms();
  const rows = [];
  for (let num = 1; num <= SPECIES_COUNT; num++) {
    const bases = Dex.species.all().filter((s) => s.num === num && s.name === s.baseSpecies);
    if (bases.length !== 1) throw new Error(`species ${num}: ${bases.length} base entries`);
    const base = bases[0];
    const seen = new Set();
    (base.formeOrder ?? [base.name]).forEach((formeName, order) => {
      if (seen.has(formeName)) return;  // Zygarde and Minior repeat formes for hidden variants
      seen.add(formeName);
      const species = Dex.species.get(formeName);
      if (!species.exists) throw new Error(`unknown forme ${formeName}`);
      if (EXCLUDED_NONSTANDARD.has(species.isNonstandard) || EXCLUDED_FORME.test(species.forme)) return;
      if (num === 25 && COSPLAY_PIKACHU.has(species.forme)) return;
      rows.push({
        num,
        form: supplement.formIndex[formeName] ?? order,
        name: japaneseNames[num - 1],
        formName: japaneseFormName(species, formsBySpecies.get(num)),
        types: species.types.map(typeValue),
        showdown: formeName,
        category: category(species, base),
      });
    });
  }
  const hand = (list, name) => {
    for (const showdown of list) {
      const row = rows.find((r) => r.showdown === showdown);
      if (!row) throw new Error(`${name}: no row for ${showdown}`);
      row.category = name;
    }
  };
  hand(MAJOR, 'major');
  hand(VERY_MAJOR, 'very-major');
  return rows;
}

const id = (row) => `${String(row.num).padStart(4, '0')}-${String(row.form).padStart(2, '0')}`;

// The facts the program relies on; a change in the data packages must not slip them by.
function check(rows) {
  const byId = new Map();
  for (const row of rows) {
    if (byId.has(id(row))) throw new Error(`duplicate id ${id(row)}`);
    byId.set(id(row), row);
  }
  const expect = (rowId, showdown) => {
    if (byId.get(rowId)?.showdown !== showdown) throw new Error(`${rowId} is ${byId.get(rowId)?.showdown}, not ${showdown}`);
  };
  expect('0718-00', 'Zygarde');
  expect('0718-01', 'Zygarde-Complete');
  expect('0718-02', 'Zygarde-10%');
  expect('1017-00', 'Ogerpon');
  expect('1017-01', 'Ogerpon-Wellspring');
  expect('1017-02', 'Ogerpon-Hearthflame');
  expect('1017-03', 'Ogerpon-Cornerstone');
  expect('0892-00', 'Urshifu');
  expect('0892-01', 'Urshifu-Rapid-Strike');
  expect('0128-02', 'Tauros-Paldea-Blaze');
  expect('0128-03', 'Tauros-Paldea-Aqua');
  for (const row of rows) {
    if ([479, 646, 720].includes(row.num) && !row.formName) throw new Error(`${id(row)} lacks a form name`);
    const regional = {Alola: 'アローラのすがた', Galar: 'ガラルのすがた', Hisui: 'ヒスイのすがた'};
    const forme = Dex.species.get(row.showdown).forme;  // Pikachu-Alola is a cap, not a regional form
    if (regional[forme] && row.num !== 25 && row.formName !== regional[forme]) throw new Error(`${id(row)} form name ${row.formName}`);
    if (row.types.some((type) => !/^[a-z]+$/.test(type))) throw new Error(`${id(row)} types ${row.types}`);
  }
  for (const [prefix, name] of [['Therian', 'れいじゅうフォルム'], ['F', 'メスのすがた']]) {
    for (const row of rows.filter((r) => r.num !== 201 && Dex.species.get(r.showdown).forme === prefix)) {
      if (row.formName !== name) throw new Error(`${id(row)} form name ${row.formName}`);
    }
  }
  const names = new Set(rows.map((r) => r.formName));
  for (const name of ['アローラのすがた', 'ガラルのすがた', 'ヒスイのすがた', 'パルデアのすがた', 'オスのすがた',
    'メスのすがた', 'けしんフォルム', 'れいじゅうフォルム']) {
    if (!names.has(name)) throw new Error(`no row has the form name ${name}`);
  }
}

// The moves a Scarlet/Violet player can have: @pkmn/dex marks the others (earlier games' moves,
// Z-moves, Max Moves, the NPC-only ones) as nonstandard. Japanese names come from PokéAPI's kana
// names (ja-Hrkt), matched by identifier without punctuation, up to generation 7, and from the
// supplement after that.
function buildMoves() {
  const key = (identifier) => identifier.toLowerCase().replace(/[^a-z0-9]/g, '');
  const pokeapiIds = new Map(readCsv('moves.csv').map((move) => [move.id, key(move.identifier)]));
  const pokeapiNames = new Map();
  for (const row of readCsv('move_names.csv')) {
    if (row.local_language_id === '1') pokeapiNames.set(pokeapiIds.get(row.move_id), row.name);
  }
  const supplied = new Set(Object.keys(supplement.moveNames));
  const moves = [];
  const unnamed = [];
  for (const move of Dex.moves.all()) {
    if (move.isNonstandard) continue;
    const fromSupplement = supplement.moveNames[move.name];
    const fromPokeapi = pokeapiNames.get(key(supplement.pokeapiMoves[move.name] ?? move.id));
    if (fromSupplement && fromPokeapi) throw new Error(`the supplement repeats the move ${move.name}`);
    const name = fromSupplement ?? fromPokeapi;
    if (!name) {
      unnamed.push(move.name);
      continue;
    }
    if (/[\t\r\n]|^\s|\s$/.test(name)) throw new Error(`the name of ${move.name} has stray white space`);
    supplied.delete(move.name);
    moves.push({id: move.id, name});
  }
  if (unnamed.length > 0) throw new Error(`no Japanese name for the moves ${unnamed.join(', ')}`);
  if (supplied.size > 0) throw new Error(`the supplement names moves the game lacks: ${[...supplied].join(', ')}`);
  const seen = new Map();
  for (const move of moves) {
    if (seen.has(move.name)) throw new Error(`${move.id} and ${seen.get(move.name)} share the name ${move.name}`);
    seen.set(move.name, move.id);
  }
  for (const [id, name] of [['thunderbolt', '１０まんボルト'], ['terablast', 'テラバースト'], ['protect', 'まもる']]) {
    if (moves.find((move) => move.id === id)?.name !== name) throw new Error(`${id} is not ${name}`);
  }
  return moves.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// The abilities and held items of Scarlet/Violet (@pkmn/dex's standard ones), with PokéAPI's
// Japanese kana names (language 1) matched by identifier without punctuation, and the
// supplement's for the later generations that PokéAPI's dump lacks.
function buildNames(all, table, idColumn, namesTable, supplied) {
  const key = (identifier) => identifier.toLowerCase().replace(/[^a-z0-9]/g, '');
  const pokeapiIds = new Map(readCsv(table).map((row) => [row.id, key(row.identifier)]));
  const pokeapiNames = new Map();
  for (const row of readCsv(namesTable)) {
    if (row.local_language_id === '1') pokeapiNames.set(pokeapiIds.get(row[idColumn]), row.name);
  }
  const named = [];
  const unnamed = [];
  const seen = new Set();
  for (const entry of all) {
    if (entry.isNonstandard || !entry.exists) continue;
    const fromPokeapi = pokeapiNames.get(key(entry.id));
    const fromSupplement = supplied[entry.name];
    if (fromPokeapi && fromSupplement) throw new Error(`the supplement repeats ${entry.name}`);
    const name = fromPokeapi ?? fromSupplement;
    if (!name) {
      unnamed.push(entry.name);
      continue;
    }
    if (/[\t\r\n]|^\s|\s$/.test(name)) throw new Error(`the name of ${entry.name} has stray white space`);
    if (seen.has(name)) continue;  // one text is enough for the vocabulary
    seen.add(name);
    named.push({id: entry.id, name});
  }
  return {named: named.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)), unnamed};
}

// Fields with a tab, a double quote or a line break are quoted as in CSV.
const field = (text) => (/[\t"\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text);

const rows = buildRows();
check(rows);
rows.sort((a, b) => a.num - b.num || a.form - b.form);
const tsv = rows.map((row) => [String(row.num), String(row.form), row.name, row.formName, row.types[0],
  row.types[1] ?? ''].map(field).join('\t') + '\n').join('');
// Node's gzip writes no file name and a zero modification time: the output is reproducible.
writeFileSync(join(root, 'resources', 'pokemons.tsv.gz'), gzipSync(Buffer.from(tsv, 'utf8'), {level: 9}));
writeFileSync(join(here, 'categories.tsv'), rows.map((row) => `${id(row)}\t${row.category}\n`).join(''));

const counts = {};
for (const row of rows) counts[row.category] = (counts[row.category] ?? 0) + 1;
console.log(`${rows.length} rows`, counts);

const moves = buildMoves();
mkdirSync(join(root, 'resources', 'vocabulary'), {recursive: true});
writeFileSync(join(root, 'resources', 'vocabulary', 'moves.tsv'),
    'id\tname\n' + moves.map((move) => `${move.id}\t${move.name}\n`).join(''));
console.log(`${moves.length} moves`);

for (const [file, all, table, idColumn, namesTable, supplied] of [
  ['abilities.tsv', Dex.abilities.all(), 'abilities.csv', 'ability_id', 'ability_names.csv', supplement.abilityNames],
  ['items.tsv', Dex.items.all(), 'items.csv', 'item_id', 'item_names.csv', supplement.itemNames],
]) {
  const {named, unnamed} = buildNames(all, table, idColumn, namesTable, supplied);
  writeFileSync(join(root, 'resources', 'vocabulary', file),
      'id\tname\n' + named.map((entry) => `${entry.id}\t${field(entry.name)}\n`).join(''));
  console.log(`${file}: ${named.length} names, ${unnamed.length} without a Japanese name in the data`);
}
