// The two lists of commands, each read from its own source: the back end's table from the C++
// that declares it (every `table.add({...})` below src/), the interface's from the `CommandMap`
// type in core/bridge.ts. Reading the sources needs no build, and a declaration written in a
// shape the reader does not know stops the reading with its place, rather than being skipped.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';

/** The back end's argument kinds, by their C++ names. */
export type ArgKind = 'Text' | 'OptionalText' | 'Bool' | 'Any';
export type Windows = 'main window' | 'main and player windows';

/** One command as a side declares it; `text` is how that side writes each argument's kind. */
export type Declared = {
  args: Map<string, { kind: ArgKind | 'unknown'; text: string }>;
  windows: Windows;
  where: string;
};
export type CommandList = Map<string, Declared>;

const ARG_KINDS: readonly string[] = ['Text', 'OptionalText', 'Bool', 'Any'];
const CALLERS: Record<string, Windows> = { MainWindow: 'main window', MainAndPlayerWindows: 'main and player windows' };

// ---- the back end's table ----------------------------------------------------------------

/** Where the string or character literal that starts at `i` ends; `i` itself when none starts there. */
function literalEnd(src: string, i: number): number {
  const raw = src[i] === 'R' && !/\w/.test(src[i - 1] ?? '') ? /^R"([^(\s\\]*)\(/.exec(src.slice(i, i + 20)) : null;
  if (raw) {
    const close = src.indexOf(`)${raw[1]}"`, i + raw[0].length);
    return close < 0 ? src.length : close + raw[1].length + 2;
  }
  const quote = src[i];
  // After a digit or a letter a single quote is a digit separator (1'000), not a literal.
  if (quote !== '"' && !(quote === "'" && !/\w/.test(src[i - 1] ?? ''))) return i;
  let j = i + 1;
  while (j < src.length && src[j] !== quote) j += src[j] === '\\' ? 2 : 1;
  return j + 1;
}

/** The source with its comments blanked (line breaks kept, so that line numbers stay). */
function blankComments(src: string): string {
  let out = '';
  let i = 0;
  while (i < src.length) {
    const two = src.slice(i, i + 2);
    let end = literalEnd(src, i);
    if (end > i) {
      out += src.slice(i, end);
    } else if (two === '//' || two === '/*') {
      const stop = two === '//' ? src.indexOf('\n', i) : src.indexOf('*/', i + 2);
      end = stop < 0 ? src.length : two === '//' ? stop : stop + 2;
      out += src.slice(i, end).replace(/[^\n]/g, ' ');
    } else {
      out += src[i];
      end = i + 1;
    }
    i = end;
  }
  return out;
}

const CLOSE: Record<string, string> = { '(': ')', '{': '}', '[': ']' };

/** The index of the bracket that closes the one at `open`, string and character literals skipped. */
function closingOf(src: string, open: number): number {
  const expected: string[] = [];
  let i = open;
  while (i < src.length) {
    const end = literalEnd(src, i);
    if (end > i) {
      i = end;
      continue;
    }
    const c = src[i];
    if (CLOSE[c]) expected.push(CLOSE[c]);
    else if (c === ')' || c === '}' || c === ']') {
      if (expected.pop() !== c) break;
      if (expected.length === 0) return i;
    }
    i++;
  }
  throw new Error(`unbalanced brackets from offset ${open}`);
}

/** The comma-separated items of a bracket's inside, commas within nested brackets kept. */
function items(inside: string): string[] {
  const out: string[] = [];
  let start = 0;
  let i = 0;
  while (i < inside.length) {
    const end = literalEnd(inside, i);
    if (end > i) {
      i = end;
    } else if (CLOSE[inside[i]]) {
      i = closingOf(inside, i) + 1;
    } else {
      if (inside[i] === ',') {
        out.push(inside.slice(start, i).trim());
        start = i + 1;
      }
      i++;
    }
  }
  const last = inside.slice(start).trim();
  if (last || out.length) out.push(last);
  return out;
}

/** The inside of `{...}`, or null when the text is not one braced list. */
function braced(text: string): string | null {
  return text.startsWith('{') && closingOf(text, 0) === text.length - 1 ? text.slice(1, -1) : null;
}

const stringLiteral = (text: string) => /^"([^"\\]*)"$/.exec(text)?.[1] ?? null;
const enumValue = (text: string, type: string) => new RegExp(`^(?:\\w+::)*${type}::(\\w+)$`).exec(text)?.[1] ?? null;

/**
 * Reads every command declared as `NAME.add({"name", Runs::…, {{"arg", ArgKind::…}, …}, handler,
 * Callers::…})` where NAME is a `CommandTable` (or a reference to one) of the same file. A command
 * that names no `Callers` gets the default the `Command` struct declares.
 */
export function parseCommandTable(sources: Record<string, string>): CommandList {
  const code = Object.entries(sources).map(([path, text]) => [path, blankComments(text)] as const);
  const defaults = code.flatMap(([, text]) => [...text.matchAll(/\bCallers\s+callers\s*=\s*(?:\w+::)*Callers::(\w+)\s*;/g)]);
  if (defaults.length !== 1) throw new Error(`expected one default for Command::callers, found ${defaults.length}`);
  const defaultWindows = CALLERS[defaults[0][1]];
  if (!defaultWindows) throw new Error(`unknown default callers Callers::${defaults[0][1]}`);

  const table: CommandList = new Map();
  for (const [path, text] of code) {
    // The table a function is handed, or one it makes.
    const tables = new Set([...text.matchAll(/\bCommandTable\s*&?\s*(\w+)/g)].map((m) => m[1]));
    for (const name of tables) {
      for (const call of text.matchAll(new RegExp(`\\b${name}\\s*\\.\\s*add\\s*\\(`, 'g'))) {
        const open = call.index! + call[0].length - 1;
        const where = `${path}:${text.slice(0, call.index).split('\n').length}`;
        const unreadable = (why: string) =>
          new Error(`${where}: cannot read this command (${why}); declare it as {"name", Runs::…, {args}, handler[, Callers::…[, reads only]]}`);
        const inside = braced(text.slice(open + 1, closingOf(text, open)).trim());
        if (inside === null) throw unreadable('not one braced Command');
        const [nameText, runs, argsText, handler, callers, readsOnly, ...more] = items(inside);
        const command = stringLiteral(nameText ?? '');
        if (command === null) throw unreadable('its name is not a string literal');
        if (!enumValue(runs ?? '', 'Runs')) throw unreadable('no Runs:: in second place');
        if (!handler || more.length) throw unreadable('not four to six items');
        // Whether the command only reads (it may then run off the main thread): true or false.
        if (readsOnly !== undefined && !/^(true|false)$/.test(readsOnly)) throw unreadable(`reads only ${readsOnly}`);
        const argList = braced(argsText ?? '');
        if (argList === null) throw unreadable('its arguments are not a braced list');
        const args: Declared['args'] = new Map();
        for (const entry of items(argList)) {
          const [argName, kindText] = items(braced(entry) ?? '');
          const arg = stringLiteral(argName ?? '');
          const kind = enumValue(kindText ?? '', 'ArgKind');
          if (arg === null || kind === null || !ARG_KINDS.includes(kind)) throw unreadable(`argument ${entry}`);
          args.set(arg, { kind: kind as ArgKind, text: `ArgKind::${kind}` });
        }
        const caller = callers === undefined ? null : enumValue(callers, 'Callers');
        if (callers !== undefined && (caller === null || !CALLERS[caller])) throw unreadable(`callers ${callers}`);
        if (table.has(command)) throw new Error(`${where}: ${command} is declared again (first at ${table.get(command)!.where})`);
        table.set(command, { args, windows: caller ? CALLERS[caller] : defaultWindows, where });
      }
    }
  }
  return table;
}

function sourcesBelow(dir: string, root: string, out: Record<string, string> = {}): Record<string, string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) sourcesBelow(path, root, out);
    else if (/\.(cpp|hpp)$/.test(entry.name)) out[relative(root, path)] = readFileSync(path, 'utf8');
  }
  return out;
}

/** The back end's command table, read from the sources below the repository's src/. */
export function readCommandTable(repo: string): CommandList {
  return parseCommandTable(sourcesBelow(join(repo, 'src'), repo));
}

// ---- the interface's CommandMap ----------------------------------------------------------

/** The back end's kind for an argument typed this way; `unknown` where it has none. */
function kindOf(type: ts.Type, optional: boolean): ArgKind | 'unknown' {
  const members = type.isUnion() ? type.types : [type];
  const nothing = ts.TypeFlags.Null | ts.TypeFlags.Undefined;
  const absent = optional || members.some((t) => t.flags & nothing);
  const values = members.filter((t) => !(t.flags & nothing));
  if (values.length && values.every((t) => t.flags & ts.TypeFlags.StringLike)) return absent ? 'OptionalText' : 'Text';
  // The back end has no kind for a boolean that may be left out: it takes such an argument whole
  // (Any) and checks it with a rule of its own.
  if (values.length && values.every((t) => t.flags & ts.TypeFlags.BooleanLike)) return absent ? 'Any' : 'Bool';
  // Anything else is a value the back end takes whole, null and absent included.
  return 'Any';
}

const parsed = new Map<string, ts.SourceFile | undefined>();

/**
 * The commands of the `CommandMap` interface in the given file, with their argument types
 * resolved; `text`, when given, is read in place of the file's own.
 */
export function readCommandMap(file: string, repo: string, text?: string): CommandList {
  const options: ts.CompilerOptions = {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    // The map's types need no more than the language's own; the DOM's declarations would
    // triple the reading. A type that does need more is an error below, never a silent guess.
    lib: ['lib.es5.d.ts'],
    types: [],
  };
  const host = ts.createCompilerHost(options);
  const readSource = host.getSourceFile;
  host.getSourceFile = (name, language, ...rest) => {
    if (name === file && text !== undefined) return ts.createSourceFile(name, text, language);
    // The standard library's declarations are most of the reading: parsed once for every read.
    if (!parsed.has(name)) parsed.set(name, readSource.call(host, name, language, ...rest));
    return parsed.get(name);
  };
  const program = ts.createProgram([file], options, host);
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const map = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === 'CommandMap');
  if (!map) throw new Error(`${file} declares no CommandMap`);
  for (const d of program.getSemanticDiagnostics(source)) {
    if (d.start !== undefined && d.start >= map.pos && d.start < map.end) {
      const line = source.getLineAndCharacterOfPosition(d.start).line + 1;
      throw new Error(`${relative(repo, file)}:${line}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`);
    }
  }
  const list: CommandList = new Map();
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const decl = command.declarations![0];
    const where = `${relative(repo, file)}:${source.getLineAndCharacterOfPosition(decl.getStart()).line + 1}`;
    const entry = checker.getTypeOfSymbolAtLocation(command, decl);
    const argsSymbol = entry.getProperty('args');
    if (!argsSymbol) throw new Error(`${where}: ${command.name} has no args`);
    const args: Declared['args'] = new Map();
    for (const arg of checker.getPropertiesOfType(checker.getTypeOfSymbolAtLocation(argsSymbol, decl))) {
      const type = checker.getTypeOfSymbolAtLocation(arg, decl);
      const optional = !!(arg.flags & ts.SymbolFlags.Optional);
      args.set(arg.name, { kind: kindOf(type, optional), text: `${optional ? '?: ' : ''}${checker.typeToString(type)}` });
    }
    const player = entry.getProperty('player');
    const playerType = player && checker.typeToString(checker.getTypeOfSymbolAtLocation(player, decl));
    if (player && playerType !== 'true') throw new Error(`${where}: ${command.name} has player: ${playerType}, not true`);
    list.set(command.name, { args, windows: player ? 'main and player windows' : 'main window', where });
  }
  return list;
}

// ---- the comparison ----------------------------------------------------------------------

/** Every way the two lists differ, one sentence each; none when they agree. */
export function differences(backEnd: CommandList, ui: CommandList): string[] {
  const out: string[] = [];
  for (const [name, b] of backEnd) {
    if (!ui.has(name)) out.push(`${name}: in the back end's table (${b.where}) but not in CommandMap`);
  }
  for (const [name, u] of ui) {
    const b = backEnd.get(name);
    if (!b) {
      out.push(`${name}: in CommandMap (${u.where}) but not in the back end's table`);
      continue;
    }
    const at = `(back end ${b.where}, CommandMap ${u.where})`;
    for (const [arg, bArg] of b.args) {
      const uArg = u.args.get(arg);
      if (!uArg) out.push(`${name}: argument ${arg} (${bArg.text}) is missing from CommandMap ${at}`);
      else if (uArg.kind !== bArg.kind) {
        out.push(`${name}: argument ${arg} is ${bArg.text} in the back end but ${uArg.text} in CommandMap ${at}`);
      }
    }
    for (const [arg, uArg] of u.args) {
      if (!b.args.has(arg)) out.push(`${name}: argument ${arg} (${uArg.text}) is not in the back end's table ${at}`);
    }
    if (b.windows !== u.windows) {
      out.push(`${name}: callable from the ${b.windows} in the back end's table but from the ${u.windows} in CommandMap ${at}`);
    }
  }
  return out;
}
