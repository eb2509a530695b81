import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Avatar } from '../components/Avatar';
import { EmptyState } from '../components/EmptyState';
import { SearchField } from '../components/SearchField';
import { openUrl } from '../core/commands';
import { useDebounced } from '../core/debounce';
import { formatDate, formatNumber, formatPlaytime, t, uiLanguage } from '../core/i18n';
import { markNotificationSeen } from '../core/presence';
import { gameRoute } from '../core/router';
import { apiCall, apiGet, isOffline, me, refusalText, showToast, signedIn, toastError, unreadCount } from '../core/state';
import type { User } from '../core/types';

export type Person = User & { id: string; username: string; online: boolean };
export type Friend = Person & { nowPlaying?: { title: string } | null };

export type ActivityEntry = {
  type: string;
  user: Person;
  game: { slug: string; title: string };
  achievement?: { name: string };
  seconds?: number;
  at: number | string;
};

export type FriendsAnswer = {
  friends: Friend[];
  incoming: Person[];
  outgoing: Person[];
  activity: ActivityEntry[];
};

export type Notice = {
  id: string;
  type: string;
  read: boolean;
  at: number | string;
  data?: { name?: string; game?: string; slug?: string; points?: number; icon?: string | null };
  actor?: Person | null;
};

export type FriendAction = 'add' | 'accept' | 'decline' | 'remove' | 'block';
export type Relation = 'friends' | 'out' | 'in' | 'none';

/** At most this many notifications are drawn; every one loaded is still marked seen and read. */
export const SHOWN_NOTIFICATIONS = 8;
/** How long the search field must be still before the store is asked. */
export const SEARCH_DELAY_MS = 200;

/** Where a person stands with the user; a missing friends answer knows of nobody. */
export function relationOf(userId: string, answer: FriendsAnswer | null): Relation {
  if (!answer) return 'none';
  const has = (list: Person[] | undefined) => (list ?? []).some((u) => u.id === userId);
  if (has(answer.friends)) return 'friends';
  if (has(answer.outgoing)) return 'out';
  if (has(answer.incoming)) return 'in';
  return 'none';
}

// Not in the tables: the one text of the page that only this card says.
const ACTIVITY_WAITS = {
  en: 'When your friends play or unlock something, it shows up here.',
  cz: 'Až si kamarádi něco zahrají nebo odemknou, uvidíš to tady.',
};

type Load = { friends: FriendsAnswer | null; notices: Notice[] | null };

/**
 * Asks for friends and notifications together. Every notification loaded is marked seen, so that
 * the heartbeat never raises a toast for what the page has shown, and when any was unread all are
 * marked read on the store. A failed answer comes back as null and marks nothing.
 */
export async function loadFriends(): Promise<Load> {
  const settle = <T,>(p: Promise<{ status: number; data: T }>) =>
    p.then((r) => (r.status === 200 && r.data ? r.data : null)).catch(() => null);
  const [friends, notes] = await Promise.all([
    settle(apiGet<FriendsAnswer>('/api/launcher/friends')),
    settle(apiGet<{ notifications: Notice[] }>('/api/launcher/notifications')),
  ]);
  if (!notes) return { friends, notices: null };
  const all = notes.notifications ?? [];
  for (const n of all) markNotificationSeen(n.id);
  if (all.some((n) => !n.read)) {
    // What the store says to the mark-read request changes nothing here: the user has seen them.
    await apiCall('POST', '/api/launcher/notifications', {}).catch(() => null);
    unreadCount.value = 0;
  }
  return { friends, notices: all.slice(0, SHOWN_NOTIFICATIONS) };
}

/** Sends one friend action and tells the user what came of it; the caller reloads in every case. */
export async function runFriendAction(action: FriendAction, user: Person): Promise<void> {
  try {
    const r = await apiCall<{ error?: string }>('POST', '/api/launcher/friends', { action, userId: user.id });
    if (r.status !== 200) {
      toastError(refusalText(r));
    } else if (action === 'add') {
      showToast({ kind: 'ok', title: user.displayName, body: t('requestSent') });
    }
  } catch (err) {
    toastError(err);
  }
}

function Handle({ user }: { user: Person }) {
  return <span class="small muted">@{user.username}</span>;
}

function Requests({ incoming, act }: { incoming: Person[]; act: (a: FriendAction, u: Person) => void }) {
  return (
    <section class="card glow" data-testid="requests">
      <h3>
        {t('requests')} <span class="badge">{incoming.length}</span>
      </h3>
      {incoming.map((u) => (
        <div class="frow" key={u.id} data-user={u.username}>
          <Avatar user={u} size={36} />
          <div class="grow">
            <b>{u.displayName}</b> <Handle user={u} />
          </div>
          <button type="button" class="btn sm primary" data-testid="accept" onClick={() => act('accept', u)}>
            {t('accept')}
          </button>
          <button type="button" class="btn sm ghost" onClick={() => act('decline', u)}>
            {t('decline')}
          </button>
        </div>
      ))}
    </section>
  );
}

function FeedRow({ entry }: { entry: ActivityEntry }) {
  const link = <a href={`#${gameRoute(entry.game.slug)}`}>{entry.game.title}</a>;
  return (
    <div class="feedrow">
      <Avatar user={entry.user} size={30} />
      <div class="grow">
        <div>
          <b>{entry.user.displayName}</b>{' '}
          {entry.type === 'ACHIEVEMENT' ? (
            <>
              {'🏆 '}
              <b class="lime">{entry.achievement?.name ?? ''}</b>
              {' · '}
              {link}
            </>
          ) : (
            <>
              {'▶ '}
              {link} <span class="small muted">({formatPlaytime(entry.seconds)})</span>
            </>
          )}
        </div>
        <div class="small muted">{formatDate(entry.at)}</div>
      </div>
    </div>
  );
}

function Activity({ answer }: { answer: FriendsAnswer | null }) {
  let body;
  if (!answer) {
    body = <div class="skel line" />;
  } else if ((answer.activity ?? []).length === 0) {
    const text = (answer.friends ?? []).length > 0 ? ACTIVITY_WAITS[uiLanguage.value] : t('noFriendsLead');
    body = <p class="small muted">{text}</p>;
  } else {
    body = (
      <div class="feed" data-testid="activity">
        {answer.activity.map((e, i) => (
          <FeedRow key={i} entry={e} />
        ))}
      </div>
    );
  }
  return (
    <section class="card">
      <h3>{t('activity')}</h3>
      {body}
    </section>
  );
}

/**
 * What a notification is about, on this page or another: an unlocked achievement opens its
 * game; a friend request shows the request (or the friend, once accepted); an accepted request
 * shows the new friend's row. Null when that is no longer anywhere to be shown.
 */
export function noticeTarget(n: Notice, answer: FriendsAnswer | null): { route: string } | { user: string; where: 'requests' | 'friends' } | null {
  if (n.type === 'ACHIEVEMENT') return n.data?.slug ? { route: gameRoute(n.data.slug) } : null;
  const actor = n.actor;
  if (!actor) return null;
  const relation = relationOf(actor.id, answer);
  if (relation === 'in') return { user: actor.username, where: 'requests' };
  if (relation === 'friends') return { user: actor.username, where: 'friends' };
  return null;
}

/** Brings a person's row into view and puts the focus on its first control. */
function revealRow(where: 'requests' | 'friends', user: string): void {
  const list = document.querySelector(`[data-testid="${where === 'requests' ? 'requests' : 'friend-list'}"]`);
  const row = [...(list?.querySelectorAll<HTMLElement>('.frow') ?? [])].find((r) => r.dataset.user === user);
  if (!row) return;
  if (row instanceof HTMLDetailsElement) row.open = true;
  const control = row.querySelector<HTMLElement>('summary, button');
  control?.focus({ preventScroll: true });
  row.scrollIntoView?.({ block: 'nearest' });
}

function NoticeText({ n }: { n: Notice }) {
  return n.type === 'ACHIEVEMENT' ? (
    <>
      {'🏆 '}
      <b>{n.data?.name ?? ''}</b> <span class="small muted">{n.data?.game ?? ''}</span>
    </>
  ) : (
    <>
      <b>{n.actor?.displayName ?? ''}</b>{' '}
      <span class="muted">{t(n.type === 'FRIEND_REQUEST' ? 'friendReq' : 'friendAcc')}</span>
    </>
  );
}

function NoticeRow({ n, answer }: { n: Notice; answer: FriendsAnswer | null }) {
  const cls = n.read ? 'nrow' : 'nrow unread';
  const body = (
    <>
      <div class="grow">
        <NoticeText n={n} />
      </div>
      <span class="small muted">{formatDate(n.at)}</span>
    </>
  );
  const target = noticeTarget(n, answer);
  if (!target) return <div class={cls}>{body}</div>;
  if ('route' in target) {
    return (
      <a class={`${cls} nlink`} href={`#${target.route}`}>
        {body}
      </a>
    );
  }
  return (
    <button type="button" class={`${cls} nlink`} onClick={() => revealRow(target.where, target.user)}>
      {body}
    </button>
  );
}

function Notices({ notices, answer }: { notices: Notice[]; answer: FriendsAnswer | null }) {
  return (
    <section class="card">
      <h3>{t('notifications')}</h3>
      {notices.map((n) => (
        <NoticeRow key={n.id} n={n} answer={answer} />
      ))}
    </section>
  );
}

function RelationControl({ user, relation, act }: { user: Person; relation: Relation; act: (a: FriendAction, u: Person) => void }) {
  switch (relation) {
    case 'none': {
      // The button shows only a plus; its name says what it does and for whom.
      const label = t('addFriend', { name: user.displayName || user.username });
      return (
        <button
          type="button"
          class="btn sm primary addp"
          data-testid="add-friend"
          aria-label={label}
          title={label}
          onClick={() => act('add', user)}
        >
          +
        </button>
      );
    }
    case 'out':
      return <span class="small muted">{t('requestSent')}</span>;
    case 'in':
      return (
        <button type="button" class="btn sm primary" onClick={() => act('accept', user)}>
          {t('accept')}
        </button>
      );
    default:
      return null;
  }
}

function PeopleSearch({ answer, act }: { answer: FriendsAnswer | null; act: (a: FriendAction, u: Person) => void }) {
  const [text, setText] = useState('');
  const [results, setResults] = useState<Person[]>([]);
  // The field as it is now, for answers that arrive after it changed.
  const current = useRef('');
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const search = useDebounced((q: string) => {
    apiGet<{ users: Person[] }>(`/api/launcher/users?q=${encodeURIComponent(q)}`)
      .then((r) => {
        // Whichever answer comes last wins, but never over a field emptied in the meantime:
        // cleared results stay cleared.
        if (!live.current || current.current.length < 2) return;
        if (r.status === 200) setResults(r.data?.users ?? []);
      })
      // As with a store answer other than 200, the list keeps what was found before: the next
      // letter typed asks again, and a toast for each pause in the typing would drown the page.
      .catch(() => {});
  }, SEARCH_DELAY_MS);

  const onInput = (value: string) => {
    setText(value);
    const q = value.trim();
    current.current = q;
    if (q.length < 2) {
      search.cancel();
      setResults([]);
    } else {
      search(q);
    }
  };

  return (
    <section class="card">
      <SearchField class="fsearch" value={text} label={t('findPeople')} testId="friend-search" onText={onInput} />
      {results.map((u) => (
        <PersonRow key={u.id} user={u}>
          <RelationControl user={u} relation={relationOf(u.id, answer)} act={act} />
        </PersonRow>
      ))}
    </section>
  );
}

/** A person found or asked: avatar, name and handle, and what can be done with them. */
function PersonRow({ user, children }: { user: Person; children: ComponentChildren }) {
  return (
    <div class="frow" data-user={user.username}>
      <Avatar user={user} size={30} />
      <div class="grow">
        <b class="block">{user.displayName}</b>
        <Handle user={user} />
      </div>
      {children}
    </div>
  );
}

/** Requests the user sent that wait for an answer: listed whatever the search field holds. */
function Outgoing({ outgoing }: { outgoing: Person[] }) {
  return (
    <section class="card" data-testid="outgoing">
      <h3>
        {t('outgoingRequests')} <span class="small muted">{formatNumber(outgoing.length)}</span>
      </h3>
      {outgoing.map((u) => (
        <PersonRow key={u.id} user={u}>
          <span class="small muted">{t('requestSent')}</span>
        </PersonRow>
      ))}
    </section>
  );
}

function FriendRow({ f, act, stale }: { f: Friend; act: (a: FriendAction, u: Person) => void; stale: boolean }) {
  let status;
  // Cut off from the store, nobody is known to be online now: what a friend played last stays
  // as a muted hint, and the list says that it is what the store last said.
  if (stale) status = f.nowPlaying ? <span class="muted">▶ {f.nowPlaying.title}</span> : null;
  else if (f.nowPlaying) status = <span class="lime">▶ {f.nowPlaying.title}</span>;
  else if (f.online) status = <span class="cyan">{t('online')}</span>;
  else status = <span class="muted">{t('offlineS')}</span>;
  return (
    <details class="frow fd" data-user={f.username}>
      {/* The ⋯ shows that the row opens; the row itself is the control, named for what it holds. */}
      <summary title={t('friendMenu', { name: f.displayName })}>
        <Avatar user={f} size={34} online={stale ? false : undefined} />
        <div class="grow">
          <b class="block">{f.displayName}</b>
          <span class="small">{status}</span>
        </div>
        <span class="fmore" aria-hidden="true">
          ⋯
        </span>
      </summary>
      <div class="btnrow">
        <button type="button" class="btn sm ghost" onClick={() => act('remove', f)}>
          {t('remove')}
        </button>
        <button type="button" class="btn sm ghost danger" onClick={() => act('block', f)}>
          {t('block')}
        </button>
      </div>
    </details>
  );
}

function FriendList({ answer, act }: { answer: FriendsAnswer | null; act: (a: FriendAction, u: Person) => void }) {
  const friends = answer?.friends ?? [];
  const online = friends.filter((f) => f.online).length;
  const stale = isOffline.value;
  return (
    <section class="card" data-testid="friend-list">
      <h3>
        {t('friends')}{' '}
        <span class="small muted">
          {stale ? `${friends.length}` : `${online} ${t('online').toLowerCase()} / ${friends.length}`}
        </span>
      </h3>
      {stale ? (
        <p class="muted small" data-testid="friends-stale">
          {t('friendsLastKnown')}
        </p>
      ) : null}
      {answer && friends.length === 0 ? (
        <EmptyState icon="👾" title={t('noFriends')} lead={t('noFriendsLead')} />
      ) : (
        friends.map((f) => <FriendRow key={f.id} f={f} act={act} stale={stale} />)
      )}
    </section>
  );
}

export function FriendsPage() {
  const signed = signedIn.value;
  const account = me.value;
  const [answer, setAnswer] = useState<FriendsAnswer | null>(null);
  const [notices, setNotices] = useState<Notice[]>([]);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const reload = async () => {
    const got = await loadFriends();
    if (!live.current) return;
    if (got.friends) setAnswer(got.friends);
    if (got.notices) setNotices(got.notices);
  };

  // The page does not poll: it loads when it opens signed in, when the user signs in while it is
  // shown, and after each friend action.
  useEffect(() => {
    if (signed) void reload();
  }, [signed]);

  const act = (action: FriendAction, user: Person) => {
    void runFriendAction(action, user).then(reload);
  };

  if (!signed) {
    return (
      <div class="page">
        <EmptyState icon="👾" title={t('loginToSee')} cta={{ label: t('signIn'), route: '/login' }} />
      </div>
    );
  }

  const incoming = answer?.incoming ?? [];
  return (
    <div class="page friendspage">
      <div class="pagehead">
        <h1>{t('friends')}</h1>
        {account ? (
          <button
            type="button"
            class="btn sm ghost"
            onClick={() => void openUrl(account.user.profileUrl ?? '').catch(toastError)}
          >
            {t('profile')} ↗
          </button>
        ) : null}
      </div>
      <div class="fcols">
        <div class="fmain">
          {incoming.length > 0 ? <Requests incoming={incoming} act={act} /> : null}
          <Activity answer={answer} />
          {notices.length > 0 ? <Notices notices={notices} answer={answer} /> : null}
        </div>
        <div class="fside">
          <PeopleSearch answer={answer} act={act} />
          {(answer?.outgoing ?? []).length > 0 ? <Outgoing outgoing={answer!.outgoing} /> : null}
          <FriendList answer={answer} act={act} />
        </div>
      </div>
    </div>
  );
}
