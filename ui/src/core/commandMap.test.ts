// The interface's CommandMap and the back end's command table name the same commands, with the
// same arguments, callable from the same windows. Each side is read from its source, so a
// command changed on one side alone fails here, before it fails a user.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { differences, parseCommandTable, readCommandMap, readCommandTable, type Declared } from '../test/commandLists';

const repo = join(__dirname, '..', '..', '..');
const bridge = join(__dirname, 'bridge.ts');

describe('the command lists of the two sides', () => {
  it('agree on every name, argument and window', () => {
    const backEnd = readCommandTable(repo);
    const ui = readCommandMap(bridge, repo);
    expect(differences(backEnd, ui)).toEqual([]);
    // Both readers found the commands the interface calls, so the agreement is not two empty lists.
    const called = [...readFileSync(join(__dirname, 'commands.ts'), 'utf8').matchAll(/invokeCommand\(\s*'(\w+)'/g)];
    expect(called.length).toBeGreaterThan(0);
    for (const [, name] of called) {
      expect(backEnd.has(name), name).toBe(true);
      expect(ui.has(name), name).toBe(true);
    }
  });
});

// A command of the back end in each shape the C++ writes them, with what can trip a reader of
// brackets: lambdas, braces and commas inside literals and comments, a char literal, a raw string.
const HEADER = 'struct Command {\n    Callers callers = Callers::MainWindow;\n};\n';
const TABLE = `void register_some(CommandTable& table, App& app) {
    // table.add({"commented_out", Runs::Sync, {}, handler});
    table.add({"tricky",
               Runs::Async,
               {{"slug", ArgKind::Text},
                {"meta", ArgKind::Any, [](const Json& v) { return v.is_object() ? std::nullopt : std::optional<std::string>("a, b}"); },
                 /*strict_keys=*/true}},
               [&app](const Args& a, const CallContext&) -> Result<Json> {
                   if (a["slug"] == "}") return fail("{not, \\"closed\\"");
                   const char brace = '}';
                   return Json::parse(R"({"a": [1, 2]})");
               },
               lib::Callers::MainAndPlayerWindows});
    table.add({"plain", Runs::Sync, {}, in_window([](Window* w) { w->close(); })});
}
`;

describe('reading the back end’s table', () => {
  it('reads names, argument kinds and callers, and leaves comments and literals alone', () => {
    const table = parseCommandTable({ 'src/lib/commands.hpp': HEADER, 'src/lib/some.cpp': TABLE });
    const kinds = (c: Declared) => Object.fromEntries([...c.args].map(([arg, { kind }]) => [arg, kind]));
    const read = [...table].map(([name, c]) => [name, kinds(c), c.windows, c.where]);
    expect(read).toEqual([
      ['tricky', { slug: 'Text', meta: 'Any' }, 'main and player windows', 'src/lib/some.cpp:3'],
      ['plain', {}, 'main window', 'src/lib/some.cpp:14'],
    ]);
    // A command that names no callers gets the struct's default, whatever that is.
    const opened = parseCommandTable({ h: HEADER.replace('MainWindow', 'MainAndPlayerWindows'), 'some.cpp': TABLE });
    expect(opened.get('plain')!.windows).toBe('main and player windows');
  });

  it.each([
    ['a command built elsewhere', 'table.add(std::move(command));', /some\.cpp:2: cannot read this command \(not one braced/],
    ['a name from a variable', 'table.add({name, Runs::Sync, {}, h});', /some\.cpp:2: .*its name is not a string literal/],
    ['a kind it does not know', 'table.add({"x", Runs::Sync, {{"n", ArgKind::Number}}, h});', /some\.cpp:2: .*ArgKind::Number/],
    ['callers it does not know', 'table.add({"x", Runs::Sync, {}, h, Callers::Everyone});', /some\.cpp:2: .*Callers::Everyone/],
    ['a reads-only mark that is not true or false', 'table.add({"x", Runs::Sync, {}, h, Callers::MainWindow, 1});', /some\.cpp:2: .*reads only 1/],
    ['a seventh item', 'table.add({"x", Runs::Sync, {}, h, Callers::MainWindow, true, 2});', /some\.cpp:2: .*not four to six items/],
    [
      'a name declared twice',
      'table.add({"x", Runs::Sync, {}, h});\ntable.add({"x", Runs::Sync, {}, h});',
      /some\.cpp:3: x is declared again \(first at some\.cpp:2\)/,
    ],
  ])('stops at %s, naming its place', (_, body, message) => {
    const source = `void register_some(CommandTable& table) {\n${body}\n}`;
    expect(() => parseCommandTable({ h: HEADER, 'some.cpp': source })).toThrow(message);
  });
});

// Each pair declares one command on both sides; the sentences are what the check says of it.
const PAIRS: { cpp: string; ts: string; said: RegExp[] }[] = [
  {
    cpp: '{"open_player", Runs::Async, {{"slug", ArgKind::Text}, {"url", ArgKind::Text}}, h}',
    ts: 'open_player: { args: { slug: string; url: string | null | undefined }; result: null };',
    said: [/^open_player: argument url is ArgKind::Text in the back end but string \| null \| undefined in/],
  },
  {
    cpp: '{"open_link", Runs::Async, {{"url", ArgKind::Text}}, h}',
    ts: 'open_url: { args: { url: string }; result: null };',
    said: [
      /^open_link: in the back end's table \(.*\) but not in CommandMap$/,
      /^open_url: in CommandMap \(.*\) but not in the back end's table$/,
    ],
  },
  {
    cpp: '{"auth_poll", Runs::Async, {{"deviceCode", ArgKind::Text}}, h}',
    ts: 'auth_poll: { args: { code: string }; result: null };',
    said: [
      /^auth_poll: argument deviceCode \(ArgKind::Text\) is missing from CommandMap/,
      /^auth_poll: argument code \(string\) is not in the back end's table/,
    ],
  },
  {
    cpp: '{"window_close", Runs::Sync, {}, h, Callers::MainAndPlayerWindows}',
    ts: 'window_close: { args: None; result: null };',
    said: [/^window_close: callable from the main and player windows in the back end's table but from the main window /],
  },
  {
    cpp: '{"app_quit", Runs::Sync, {}, h}',
    ts: 'app_quit: { args: None; result: null; player: true };',
    said: [/^app_quit: callable from the main window in the back end's table but from the main and player windows /],
  },
  {
    cpp: `{"pick", Runs::Async, {{"startDir", ArgKind::OptionalText}, {"on", ArgKind::Bool}, {"body", ArgKind::Any}}, h,
           Callers::MainAndPlayerWindows}`,
    ts: 'pick: { args: { startDir: string | null; on: boolean; body: unknown }; result: string | null; player: true };',
    said: [],
  },
  {
    cpp: '{"filter", Runs::Sync, {{"method", ArgKind::Text}, {"on", ArgKind::Bool}, {"dir", ArgKind::Text}}, h}',
    ts: "filter: { args: { method: 'GET' | 'POST'; on?: boolean; dir?: string }; result: null };",
    said: [
      /^filter: argument on is ArgKind::Bool in the back end but \?: boolean/,
      /^filter: argument dir is ArgKind::Text in the back end but \?: string/,
    ],
  },
];

describe('comparing the two lists', () => {
  it('says every way a command differs, and nothing of one that agrees', () => {
    const cpp = `void register_some(CommandTable& table) {\n${PAIRS.map((p) => `    table.add(${p.cpp});`).join('\n')}\n}`;
    const ts = `type None = Record<string, never>;\nexport interface CommandMap {\n${PAIRS.map((p) => `  ${p.ts}`).join('\n')}\n}\n`;
    const backEnd = parseCommandTable({ h: HEADER, 'some.cpp': cpp });
    const said = differences(backEnd, readCommandMap(join(__dirname, 'pairs.ts'), repo, ts));
    const expected = PAIRS.flatMap((p) => p.said);
    expect(said).toHaveLength(expected.length);
    for (const pattern of expected) expect(said).toContainEqual(expect.stringMatching(pattern));
  });

  it('stops at an argument type it cannot resolve rather than guess its kind', () => {
    const ts = 'export interface CommandMap {\n  upload: { args: { file: Blob }; result: null };\n}\n';
    expect(() => readCommandMap(join(__dirname, 'pairs.ts'), repo, ts)).toThrow(/ui\/src\/core\/pairs\.ts:2: Cannot find name 'Blob'/);
  });
});
