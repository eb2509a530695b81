import { useEffect, useRef, useState } from 'preact/hooks';
import { authPoll, authStart, openUrl } from '../core/commands';
import { t } from '../core/i18n';
import { errorText, navigate, platformInfo, refreshAuth, showToast, takeAfterSignIn, toastError } from '../core/state';
import type { DeviceAuthorization } from '../core/types';

/** The store may ask for a slower pace, never a faster one than this. */
const MIN_POLL_MS = 1500;

export function pollPeriodMs(intervalSeconds: number): number {
  return Math.max(intervalSeconds * 1000, MIN_POLL_MS);
}

function positiveNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0;
}

function nonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v.trim() !== '';
}

/**
 * Why this answer of auth_start cannot be polled, or null when it can. The back end passes the
 * store's answer on unchanged, so an error body arrives here as a "success"; without a lifetime
 * and a pace there would be no deadline and no sane polling period.
 */
export function unusableReason(answer: unknown): string | null {
  const a = (answer ?? {}) as Partial<DeviceAuthorization> & { error?: unknown; error_description?: unknown };
  if (positiveNumber(a.expires_in) && positiveNumber(a.interval) && nonEmptyText(a.device_code)) return null;
  if (nonEmptyText(a.error_description)) return a.error_description;
  if (nonEmptyText(a.error)) return a.error;
  return t('unusableCode');
}

function openInBrowser(url: string): void {
  openUrl(url).catch(toastError);
}

/** The store's refusals as sentences that say what happened and what to do next. */
export function pollEndText(status: 'denied' | 'expired'): string {
  return t(status === 'denied' ? 'signInDenied' : 'signInExpired');
}

/**
 * Puts the text on the clipboard: through the clipboard interface where the page may use it,
 * else by copying the selected field, as the web view always allows for a user's click.
 */
async function copyText(text: string, field: HTMLInputElement | null): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Refused: the selection below still works.
  }
  field?.select();
  if (!document.execCommand?.('copy')) throw new Error(t('copyFailed'));
}

/**
 * The confirmation page's address, to open by hand: a launcher cannot tell that a browser really
 * came up (a desktop without one, a sandbox, a handler that fails after starting), so the address
 * stays on the page for as long as the code is good.
 */
function AddressField({ url }: { url: string }) {
  const field = useRef<HTMLInputElement>(null);
  const copy = () =>
    copyText(url, field.current).then(
      () => showToast({ kind: 'ok', title: t('copied') }),
      () => {
        field.current?.select();
        showToast({ kind: 'err', title: t('copyFailed') });
      },
    );
  return (
    <div class="devurl">
      <label class="muted small" for="devurl">
        {t('signInAddress')}
      </label>
      <div class="devurlrow">
        <input
          id="devurl"
          ref={field}
          class="mono"
          type="text"
          readOnly
          value={url}
          data-testid="sign-in-url"
          onFocus={(e) => e.currentTarget.select()}
        />
        <button type="button" class="btn sm ghost" data-testid="copy-url" onClick={() => void copy()}>
          {t('copy')}
        </button>
      </div>
    </div>
  );
}

export function SignInPage() {
  const [auth, setAuth] = useState<DeviceAuthorization | null>(null);
  const [error, setError] = useState('');
  // Each Retry is a new attempt: a new device authorization and a new polling timer.
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    // False once the page is left or a newer attempt has begun: late answers then change nothing.
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const stopPolling = () => {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
    };
    const fail = (text: string) => {
      stopPolling();
      setAuth(null);
      setError(text);
    };

    const signedInAs = async (user: { displayName?: string } | null | undefined) => {
      stopPolling();
      try {
        await refreshAuth();
      } catch {
        // The store has confirmed the sign-in; the shell catches up with its next refresh.
      }
      showToast({ kind: 'ok', title: `👋 ${user?.displayName ?? ''}` });
      if (!live) return;
      // Back to what needed the account, and finish it there; else the library.
      const then = takeAfterSignIn();
      navigate(then?.route ?? '/library');
      if (then?.run) {
        try {
          await then.run();
        } catch (err) {
          toastError(err);
        }
      }
    };

    const tick = (a: DeviceAuthorization, deadline: number) => {
      if (timer === undefined) return;
      if (Date.now() > deadline) {
        fail(t('codeExpired'));
        return;
      }
      // Not awaited: a slow answer must not hold back the next tick.
      authPoll(a.device_code).then(
        (r) => {
          if (!live || timer === undefined) return;
          const status = r?.status;
          if (status === 'ok') void signedInAs(r.user);
          else if (status === 'denied' || status === 'expired') fail(pollEndText(status));
        },
        () => {
          // A refused poll is as good as "pending": the deadline still ends the wait.
        },
      );
    };

    authStart().then(
      (a) => {
        if (!live) return;
        const problem = unusableReason(a);
        if (problem !== null) {
          setError(problem);
          return;
        }
        setAuth(a);
        const deadline = Date.now() + a.expires_in * 1000;
        timer = setInterval(() => tick(a, deadline), pollPeriodMs(a.interval));
      },
      (err) => {
        if (live) setError(errorText(err));
      },
    );

    return () => {
      live = false;
      stopPolling();
    };
  }, [attempt]);

  // Leaving the page without signing in drops what the sign-in was for.
  useEffect(
    () => () => {
      takeAfterSignIn();
    },
    [],
  );

  const retry = () => {
    setAuth(null);
    setError('');
    setAttempt((n) => n + 1);
  };

  let body;
  if (auth) {
    body = (
      <>
        <div class="devcode" data-testid="user-code">
          {auth.user_code}
        </div>
        <div class="waiting">
          <span class="spin" aria-hidden="true" /> {t('waiting')}
        </div>
        {nonEmptyText(auth.verification_uri_complete) ? (
          <>
            <button
              type="button"
              class="btn sm ghost openagain"
              onClick={() => openInBrowser(auth.verification_uri_complete)}
            >
              {t('openAgain')} ↗
            </button>
            <AddressField url={auth.verification_uri_complete} />
          </>
        ) : null}
      </>
    );
  } else if (error) {
    body = (
      <>
        <p class="err" role="alert">
          {error}
        </p>
        <button type="button" class="btn primary" onClick={retry}>
          {t('retry')}
        </button>
      </>
    );
  } else {
    body = (
      <div class="devcode skel" aria-hidden="true">
        ····-····
      </div>
    );
  }

  return (
    <div class="page login">
      <div class="logincard">
        <img src="/icon.svg" class="loginlogo" alt="" />
        <h1>{t('signInTitle')}</h1>
        <p class="muted">{t('signInLead')}</p>
        {body}
        <div class="loginfoot">
          <span class="muted">{t('noAccount')}</span>{' '}
          <button
            type="button"
            class="linkbtn"
            onClick={() => openInBrowser(`${platformInfo.value.apiBase}/register`)}
          >
            {t('createAccount')} ↗
          </button>
          <br />
          <button type="button" class="linkbtn" onClick={() => navigate('/store')}>
            {t('browseOffline')}
          </button>
        </div>
      </div>
    </div>
  );
}
