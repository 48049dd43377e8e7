// SPDX-License-Identifier: MIT
// Debian's Chromium, headless, driven over its DevTools protocol on a pipe
// with Node.js alone: no package from npm. CHROMIUM names the browser
// (default /usr/bin/chromium).
import { spawn } from 'node:child_process';

const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Starts Chromium with its DevTools protocol on a pipe: JSON messages ended by
// a NUL byte, read by the browser from descriptor 3 and written to 4. Calls
// answer in order of their ids; events go to the listener of their session.
export function launchChromium(profile, extraFlags = []) {
  const child = spawn(process.env.CHROMIUM || '/usr/bin/chromium',
    [...chromiumFlags, ...extraFlags, '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  const [, , stderr, toBrowser, fromBrowser] = child.stdio;
  let said = '';
  stderr.setEncoding('utf8');
  stderr.on('data', (text) => { said = (said + text).slice(-2000); });
  const pending = new Map();
  const listeners = new Map();
  const waiters = [];
  let nextId = 1;
  let gone = null;
  const exited = new Promise((resolve) => {
    const end = (error) => {
      gone ??= error;
      for (const { reject } of pending.values()) reject(gone);
      pending.clear();
      for (const waiter of waiters.splice(0)) waiter.reject(gone);
      resolve();
    };
    child.on('exit', (code, signal) =>
      end(new Error(`Chromium ended (${signal ?? code}): ${said.trim().split('\n').pop() ?? ''}`)));
    child.on('error', end);
  });
  let buffered = Buffer.alloc(0);
  fromBrowser.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
      const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
      buffered = buffered.subarray(end + 1);
      if (message.id !== undefined) {
        const call = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) call?.reject(new Error(`${call.method}: ${message.error.message}`));
        else call?.resolve(message.result);
      } else {
        listeners.get(message.sessionId)?.(message.method, message.params);
        for (const [i, waiter] of waiters.entries()) {
          if (waiter.sessionId === message.sessionId && waiter.method === message.method) {
            waiters.splice(i, 1);
            waiter.resolve(message.params);
            break;
          }
        }
      }
    }
  });
  return {
    send(method, params = {}, sessionId = undefined) {
      if (gone) return Promise.reject(gone);
      const id = nextId++;
      toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
      return new Promise((resolve, reject) => pending.set(id, { method, resolve, reject }));
    },
    listen(sessionId, listener) { listeners.set(sessionId, listener); },
    next(sessionId, method) {
      return new Promise((resolve, reject) => waiters.push({ sessionId, method, resolve, reject }));
    },
    async close() {
      if (!gone) await this.send('Browser.close').catch(() => {});
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

