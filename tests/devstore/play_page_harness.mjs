// Plays a browser game page of the local store in node, taking the part of the
// launcher's player page: it answers the game's messages by calling the real
// store service, as the player page does through the launcher. The browser
// around the script is reduced to what the page touches (a canvas that draws
// nothing, timers, events); the game's own logic and protocol run unchanged.
//
// usage: node play_page_harness.mjs PAGE_URL API_BASE TOKEN SLUG GAME_ID
// Prints one JSON line: what the game sent, and in which order.

import vm from "node:vm";

const [pageUrl, apiBase, token, slug, gameId] = process.argv.slice(2);
const html = await (await fetch(pageUrl)).text();
const config = html.match(/<script type="application\/json" id="config">([^<]*)<\/script>/)[1];
const script = html.match(/<script>\n?([\s\S]*?)<\/script>/)[1];

const api = async (method, path, body) => {
  const res = await fetch(apiBase + path, {
    method,
    headers: { authorization: "Bearer " + token, "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, data: await res.json() };
};

const sent = [];
const listeners = {};
const frames = [];
const pending = new Set();
const stranger = {};

const deliver = (data, source) => {
  for (const fn of listeners.message || []) fn({ data, source });
};

// The player page's side of the protocol.
const player = {
  postMessage(msg) {
    sent.push({ ...msg, atScore: elements.score ? elements.score.textContent : "" });
    const reply = (async () => {
      // Like a browser, deliver nothing before the sender's code has run on.
      await new Promise((r) => setImmediate(r));
      if (msg.type === "quilmor:hello") {
        deliver({ type: "quilmor:ready", loggedIn: true, username: "nova" }, player);
      } else if (msg.type === "quilmor:list") {
        const r = await api("GET", "/api/launcher/games/" + slug);
        deliver({ type: "quilmor:result", reqId: msg.reqId, ok: r.status === 200, achievements: r.data.achievements || [] }, player);
      } else if (msg.type === "quilmor:unlock") {
        const r = await api("POST", "/api/launcher/achievements/unlock", { gameId, achievement: String(msg.achievement || "") });
        deliver({ type: "quilmor:result", reqId: msg.reqId, ok: r.status === 200, newlyUnlocked: r.data.newlyUnlocked === true, error: r.data.error }, player);
      }
    })();
    pending.add(reply);
    reply.finally(() => pending.delete(reply));
  },
};

const element = (id) => ({
  id,
  textContent: id === "config" ? config : "",
  style: {},
  appendChild() {},
  addEventListener() {},
  getContext: () =>
    new Proxy({}, { get: (_, k) => (k === "createLinearGradient" ? () => ({ addColorStop() {} }) : () => {}), set: () => true }),
});
const elements = {};

const window = {
  parent: player,
  innerWidth: 800,
  innerHeight: 600,
  addEventListener(type, fn) {
    (listeners[type] ||= []).push(fn);
  },
};
const context = vm.createContext({
  window,
  document: { getElementById: (id) => (elements[id] ||= element(id)), createElement: () => element("") },
  devicePixelRatio: 1,
  requestAnimationFrame: (fn) => frames.push(fn),
  setTimeout: () => 0,
  clearTimeout: () => {},
  // Drops fall in the middle, where the paddle waits: every drop is caught.
  Math: Object.assign(Object.create(Math), { random: () => 0.5 }),
  console,
});

// A message from anyone but the player must be ignored.
vm.runInContext(script, context);
deliver({ type: "quilmor:ready", loggedIn: true, username: "mallory" }, stranger);
const whoAfterStranger = elements.who.textContent;

let time = 0;
for (let i = 0; i < 4000 && frames.length; i++) {
  time += 16;
  const run = frames.splice(0);
  for (const fn of run) fn(time);
  await new Promise((r) => setImmediate(r));
  if (sent.filter((m) => m.type === "quilmor:unlock").length >= 4 && pending.size === 0) break;
}
await Promise.all([...pending]);

console.log(JSON.stringify({
  sent: sent.map((m) => ({ type: m.type, achievement: m.achievement, atScore: m.atScore })),
  whoAfterStranger,
  who: elements.who.textContent,
  score: elements.score.textContent,
}));
