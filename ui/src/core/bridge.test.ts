import { describe, expect, it } from 'vitest';
import { invokeCommand, listen, takeFirstAnswers } from './bridge';
import { answerFirstAsk, emit, installNative } from '../test/native';

function reply(body: object) {
  window.dispatchEvent(new CustomEvent('quilmor:reply', { detail: JSON.stringify(body) }));
}

describe('invokeCommand', () => {
  it('sends JSON text with increasing ids and an empty object when there are no arguments', async () => {
    const details: unknown[] = [];
    const grab = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener('quilmor:invoke', grab);
    installNative({ platform: () => ({ platform: 'LINUX' }), launch: () => null });
    try {
      await invokeCommand('platform');
      await invokeCommand('launch', { slug: 'neon' });
    } finally {
      window.removeEventListener('quilmor:invoke', grab);
    }
    expect(details.every((d) => typeof d === 'string')).toBe(true);
    const [a, b] = details.map((d) => JSON.parse(d as string));
    expect(a).toMatchObject({ cmd: 'platform', args: {} });
    expect(b).toMatchObject({ cmd: 'launch', args: { slug: 'neon' } });
    expect(b.id).toBeGreaterThan(a.id);
  });

  it('settles each call by its own id, whatever the order of the answers', async () => {
    const ids: number[] = [];
    const grab = (e: Event) => ids.push(JSON.parse((e as CustomEvent).detail).id);
    window.addEventListener('quilmor:invoke', grab);
    const first = invokeCommand('running');
    const second = invokeCommand('uninstall', { slug: 'x' });
    window.removeEventListener('quilmor:invoke', grab);

    reply({ id: ids[1], ok: false, error: 'Game is running' });
    reply({ id: ids[0], ok: true, result: ['a', 'b'] });
    await expect(first).resolves.toEqual(['a', 'b']);
    await expect(second).rejects.toBe('Game is running');
  });

  it('ignores answers it cannot read or did not ask for', async () => {
    let id = 0;
    const grab = (e: Event) => (id = JSON.parse((e as CustomEvent).detail).id);
    window.addEventListener('quilmor:invoke', grab);
    const call = invokeCommand('settings_get');
    window.removeEventListener('quilmor:invoke', grab);

    window.dispatchEvent(new CustomEvent('quilmor:reply', { detail: 'not json' }));
    window.dispatchEvent(new CustomEvent('quilmor:reply', { detail: { id, ok: true } }));
    reply({ id: id + 1000, ok: true, result: 'other' });
    reply({ id, ok: true });
    await expect(call).resolves.toBeNull();
  });
});

describe('listen', () => {
  it('delivers events by name until unsubscribed', () => {
    const got: unknown[] = [];
    const off = listen('game-state', (p) => got.push(p));
    emit('game-state', { slug: 'a', running: true });
    emit('install-progress', { slug: 'b' });
    window.dispatchEvent(new CustomEvent('quilmor:event', { detail: '{broken' }));
    off();
    emit('game-state', { slug: 'c', running: false });
    expect(got).toEqual([{ slug: 'a', running: true }]);
  });

  it('keeps delivering to the others when one handler throws', () => {
    const got: string[] = [];
    const offA = listen('game-state', () => {
      throw new Error('boom');
    });
    const offB = listen('game-state', (p: { slug: string }) => got.push(p.slug));
    const quiet = console.error;
    console.error = () => {};
    try {
      emit('game-state', { slug: 'z', running: true });
    } finally {
      console.error = quiet;
      offA();
      offB();
    }
    expect(got).toEqual(['z']);
  });
});

describe('takeFirstAnswers', () => {
  const whole = {
    platform: { platform: 'LINUX', version: '1.0.0', apiBase: 'http://127.0.0.1:1' },
    settings_get: { libraryDir: '/games', lang: 'cz', closeToTray: false, reduceMotion: false, autoUpdateGames: true },
    installed_list: { installed: [], paused: [] },
    auth_status: true,
  };

  it('takes the answers given with the document, once', () => {
    const stop = answerFirstAsk(JSON.stringify(whole));
    try {
      expect(takeFirstAnswers()).toEqual(whole);
      expect(takeFirstAnswers()).toBeNull();
    } finally {
      stop();
    }
  });

  it.each([
    ['nobody answers', undefined],
    ['text that is not JSON', '{"platform":'],
    ['an object instead of text', whole],
    ['an answer missing', JSON.stringify({ ...whole, installed_list: undefined })],
    ['a token state that is not true or false', JSON.stringify({ ...whole, auth_status: 'yes' })],
    ['settings that are not an object', JSON.stringify({ ...whole, settings_get: null })],
  ])('gives nothing for %s, so that the document asks the back end', (_, detail) => {
    const stop = detail === undefined ? () => {} : answerFirstAsk(detail);
    try {
      expect(takeFirstAnswers()).toBeNull();
    } finally {
      stop();
    }
  });
});
