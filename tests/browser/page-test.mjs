// SPDX-License-Identifier: MIT
// Makes a page with zarven over the samples and a set of awkward file names,
// opens it in headless Chromium as a local file, and checks what a reader of
// the page gets: title, images, sizes, captions, line breaks, and nothing else.
// Chromium is driven over its DevTools protocol on a pipe, with Node.js alone:
// no package from npm.
//
// Usage: node page-test.mjs ZARVEN SAMPLES_DIR SCREENSHOT.png
// CHROMIUM names the browser (default /usr/bin/chromium). WINDOWS_ZARVEN and
// WINDOWS_LAUNCH name the Windows build's zarven.exe and the test launcher
// (tests/windows/launch.cc); given them, a page made by the Windows build under
// Wine (WINE, default wine) is checked too.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

// The files on the page, in command-line order: the name as typed, the sample
// it is a copy of, and the size the page must give it (null: no size). The
// sizes are the ones samples/make-samples.sh asks the encoders for. To add a
// file, add a line; its sample may also be a path outside samples/.
const files = [
  { name: 'gif87a.gif', sample: 'gif87a.gif', size: [120, 80] },
  { name: 'gif89a.gif', sample: 'gif89a.gif', size: [200, 150] },
  { name: 'baseline.jpg', sample: 'baseline.jpg', size: [320, 240] },
  { name: 'exif-first.jpg', sample: 'exif-first.jpg', size: null },
  { name: 'progressive.jpg', sample: 'progressive.jpg', size: [300, 200] },
  { name: 'grayscale.jpg', sample: 'grayscale.jpg', size: [90, 60] },
  { name: 'long-comment.jpg', sample: 'long-comment.jpg', size: null },
  { name: 'two words.gif', sample: 'gif89a.gif', size: [200, 150] },
  { name: 'picture.png', sample: 'picture.png', size: null },
  { name: 'rotated.jpg', sample: 'rotated.jpg', size: [480, 640] },
  { name: 'why?.jpg', sample: 'progressive.jpg', size: [300, 200] },
  { name: 'hash #1.jpg', sample: 'grayscale.jpg', size: [90, 60] },
  { name: '100%25 sure.gif', sample: 'gif87a.gif', size: [120, 80] },
  { name: 'fish & chips.png', sample: 'picture.png', size: null },
  { name: '<b>bold<b>.gif', sample: 'gif87a.gif', size: [120, 80] },
  { name: 'say "cheese".jpg', sample: 'baseline.jpg', size: [320, 240] },
  { name: 'Grüße aus Köln – Москва €5.gif', sample: 'gif89a.gif', size: [200, 150] },
  { name: 'q?x=1&y=2#top.jpg', sample: 'exif-first.jpg', size: null },
  { name: '"><img src=x onerror=alert(1)>.gif', sample: 'gif87a.gif', size: [120, 80] },
  { name: 'sub dir/50% & more.jpg', sample: 'grayscale.jpg', size: [90, 60] },
];
// Named on the command line but absent: reported on standard error, no entry.
const missing = ['gone #9?.gif'];

// Hostile names, on a page of their own: each is a copy of gif89a.gif (200 x
// 150), and beside it, where there is one, stands a decoy copy of gif87a.gif
// (120 x 80) under the name a browser reaches when the name is written into
// the link as it is. Names are bytes; '//' names a path from the root.
const latin1 = (text) => Buffer.from(text, 'latin1');
const utf8 = (text) => Buffer.from(text, 'utf8');
const hostile = [
  { name: utf8(' blank first.gif'), decoy: 'blank first.gif' },
  { name: utf8('blank last.gif '), decoy: 'blank last.gif' },
  { name: utf8('tab\there.gif'), decoy: 'tabhere.gif' },
  { name: utf8('line\nfeed.gif'), decoy: 'linefeed.gif' },
  { name: utf8('carriage\rreturn.gif'), decoy: 'carriagereturn.gif' },
  { name: utf8('back\\slash.gif'), decoy: 'back/slash.gif' },
  { name: utf8('img:colon.gif'), decoy: null },
  { name: '//', decoy: null },  // the page's directory from the root, led by two slashes
  { name: latin1('caf\xe9 cr\xe8me.gif'), decoy: 'café crème.gif' },
  { name: utf8('naïve €5.gif'), decoy: null },
  { name: utf8('%41.gif'), decoy: 'A.gif' },
  { name: utf8('hash#1.gif'), decoy: 'hash' },
  { name: utf8('why?x=1.gif'), decoy: 'why' },
];

// On the Windows build's page: names beyond any code page, each a copy of a
// sample, typed as patterns. The page holds them in the UTF-8 byte order of
// the names within each pattern, which is this order; a name under a folder
// reads with the backslash that the pattern has.
const windowsFiles = [
  { name: 'Müll.gif', sample: 'gif87a.gif', size: [120, 80] },
  { name: '📷 Foto.gif', sample: 'gif89a.gif', size: [200, 150] },
  { name: 'Zürich by night.jpg', sample: 'baseline.jpg', size: [320, 240] },
  { name: '日本の夏.jpg', sample: 'progressive.jpg', size: [300, 200] },
  { name: 'ｆ.jpg', sample: 'grayscale.jpg', size: [90, 60] },
  { name: 'Fotos_ä\\猫 #1.jpg', sample: 'rotated.jpg', size: [480, 640] },
];
const windowsPatterns = ['*.gif', '*.jpg', 'Fotos_ä\\*.jpg'];
const windowsMissing = ['fehlt_ö.gif'];

// What the page format allows: these elements, with these attributes only.
const allowedAttributes = {
  HTML: [], HEAD: [], TITLE: [], BODY: [], CENTER: [], H1: [], HR: [], B: [], ADDRESS: [], BR: [],
  FONT: ['size'],
  A: ['href'],
  IMG: ['src', 'width', 'height', 'hspace', 'alt', 'align'],
};

// Wide enough that no row the rule allows here wraps by itself.
const viewport = { width: 1920, height: 1080 };

// The row rule: a sized entry adds its width plus 150 for its caption, an
// entry without a size sets the estimate to 200; once past 650 a break follows.
function breakAfterEach(entries) {
  let estimate = 0;
  return entries.map(({ size }) => {
    estimate = size ? estimate + size[0] + 150 : 200;
    if (estimate <= 650) return false;
    estimate = 0;
    return true;
  });
}

function caption({ name, size }) {
  return size ? `${name} (${size[0]} x ${size[1]})` : name;
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok' : 'not ok'} - ${what}${ok || !detail ? '' : `\n    ${detail}`}`);
  if (!ok) failures += 1;
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
// The local path a URL leads to, or null for a URL that leads to none.
function localPath(url) {
  try {
    return fileURLToPath(url);
  } catch {
    return null;
  }
}

async function main() {
  const [zarven, samples, screenshot] = process.argv.slice(2);
  if (!zarven || !samples || !screenshot) {
    console.error('usage: node page-test.mjs ZARVEN SAMPLES_DIR SCREENSHOT.png');
    process.exit(2);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarven-page-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarven-chromium-'));
  try {
    for (const file of files) {
      const target = path.join(work, file.name);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.copyFileSync(path.resolve(samples, file.sample), target);
    }
    const names = [...files.map((f) => f.name), ...missing];
    const run = spawnSync(path.resolve(zarven), names, { cwd: work, encoding: 'utf8' });
    check(run.status === 0, 'zarven exits with 0', `status ${run.status}, signal ${run.signal}`);
    check(run.stdout === '', 'zarven writes nothing to standard output', JSON.stringify(run.stdout));
    const expectedErr = missing.map((n) => `Could not find ${n}!\n\x07`).join('');
    check(run.stderr === expectedErr, 'zarven reports the missing names', JSON.stringify(run.stderr));
    await inspectPage(path.join(work, 'imgindex.htm'), work, screenshot, checkPage);
    await makeHostilePage();
    if (process.env.WINDOWS_ZARVEN) {
      await makeWindowsPage();
    } else {
      console.log('# the Windows build\'s page is not checked: WINDOWS_ZARVEN is not set');
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }

  async function makeHostilePage() {
    const dir = path.join(work, 'hostile');
    fs.mkdirSync(dir);
    const names = hostile.map((h) => (h.name === '//' ? utf8(`/${dir}/slashes.gif`) : h.name));
    for (const [i, h] of hostile.entries()) {
      const own = names[i][0] === 0x2f ? names[i] : Buffer.concat([utf8(`${dir}/`), names[i]]);
      fs.copyFileSync(path.resolve(samples, 'gif89a.gif'), own);
      if (h.decoy) {
        fs.mkdirSync(path.dirname(path.join(dir, h.decoy)), { recursive: true });
        fs.copyFileSync(path.resolve(samples, 'gif87a.gif'), path.join(dir, h.decoy));
      }
    }
    // Through bash, whose $'\xNN' quoting hands over any byte, UTF-8 or not.
    const quoted = names.map((n) => `$'${[...n].map((b) => `\\x${b.toString(16).padStart(2, '0')}`).join('')}'`);
    const run = spawnSync('bash', ['-c', `cd "$1" && exec "$2" ${quoted.join(' ')}`, 'bash', dir, path.resolve(zarven)],
      { encoding: 'utf8' });
    check(run.status === 0 && run.stderr === '', 'zarven takes the hostile names', `${run.status} ${run.stderr}`);
    await inspectPage(path.join(dir, 'imgindex.htm'), dir, screenshot.replace(/\.png$/, '-hostile.png'),
      (seen) => checkHostilePage(seen, dir, names));
  }

  async function makeWindowsPage() {
    const dir = path.join(work, 'windows');
    for (const file of windowsFiles) {
      const target = path.join(dir, file.name.replaceAll('\\', '/'));
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.copyFileSync(path.resolve(samples, file.sample), target);
    }
    // Wine shows the root as drive Z:, and hands on UTF-8 arguments as the same
    // characters in a UTF-8 locale.
    const windowsPath = (p) => `Z:${path.resolve(p).replaceAll('/', '\\')}`;
    const line = [`"${windowsPath(process.env.WINDOWS_ZARVEN)}"`, ...windowsPatterns, ...windowsMissing].join(' ');
    const run = spawnSync(process.env.WINE || 'wine', [path.resolve(process.env.WINDOWS_LAUNCH), line],
      { cwd: dir, encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    const expectedErr = windowsMissing.map((n) => `Could not find ${n}!\r\n\x07`).join('');
    check(run.status === 0 && run.stderr === expectedErr,
      'the Windows build takes the names and reports the missing one', `${run.status} ${JSON.stringify(run.stderr)}`);
    await inspectPage(path.join(dir, 'imgindex.htm'), dir, screenshot.replace(/\.png$/, '-windows.png'),
      (seen) => checkWindowsPage(seen, dir));
  }

  async function inspectPage(pagePath, dir, screenshotPath, checkWhatIsSeen) {
    const browser = launchChromium(profile);
    try {
      const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
      const page = (method, params) => browser.send(method, params, sessionId);
      const requests = [];
      const urlOf = new Map();
      const failedRequests = [];
      const dialogs = [];
      const pageErrors = [];
      browser.listen(sessionId, (method, params) => {
        if (method === 'Network.requestWillBeSent') {
          requests.push(params.request.url);
          urlOf.set(params.requestId, params.request.url);
        } else if (method === 'Network.loadingFailed') {
          failedRequests.push(`${urlOf.get(params.requestId)}: ${params.errorText}`);
        } else if (method === 'Page.javascriptDialogOpening') {
          dialogs.push(params.message);
          page('Page.handleJavaScriptDialog', { accept: false }).catch(() => {});
        } else if (method === 'Runtime.exceptionThrown') {
          const details = params.exceptionDetails;
          pageErrors.push(details.exception?.description ?? details.text);
        }
      });
      await page('Page.enable');
      await page('Runtime.enable');
      await page('Network.enable');
      await page('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false });

      const loaded = browser.next(sessionId, 'Page.loadEventFired');
      const navigation = await page('Page.navigate', { url: pathToFileURL(pagePath).href });
      if (navigation.errorText) throw new Error(`Chromium could not open ${pagePath}: ${navigation.errorText}`);
      await loaded;
      const evaluation = await page('Runtime.evaluate', { expression: `(${readPage})()`, returnByValue: true });
      if (evaluation.exceptionDetails) throw new Error(`reading the page failed: ${evaluation.exceptionDetails.text}`);
      const seen = evaluation.result.value;
      const { cssContentSize } = await page('Page.getLayoutMetrics');
      const shot = await page('Page.captureScreenshot', {
        format: 'png',
        captureBeyondViewport: true,
        clip: { x: 0, y: 0, width: cssContentSize.width, height: cssContentSize.height, scale: 1 },
      });
      fs.mkdirSync(path.dirname(path.resolve(screenshotPath)), { recursive: true });
      fs.writeFileSync(screenshotPath, Buffer.from(shot.data, 'base64'));

      checkWhatIsSeen(seen, dir);
      const pageUrl = pathToFileURL(pagePath).href;
      check(requests.includes(pageUrl) && requests.length > seen.images.length,
        'the browser\'s requests are seen: the page\'s and its images\'', `${requests.length} request(s)`);
      check(failedRequests.length === 0, 'every request succeeds', failedRequests.join('; '));
      const inside = Buffer.from(dir + path.sep);
      const foreign = requests.filter((u) => !localPathBytes(u)?.subarray(0, inside.length).equals(inside));
      check(foreign.length === 0, 'the page loads nothing from outside its directory', foreign.join(' '));
      check(dialogs.length === 0 && pageErrors.length === 0, 'no script runs', [...dialogs, ...pageErrors].join('; '));
      console.log(`screenshot: ${screenshotPath}`);
    } finally {
      await browser.close();
    }
  }
}

// The bytes of the local path a URL leads to, or null for none.
function localPathBytes(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'file:' || parsed.host !== '') return null;
  const bytes = [];
  const p = parsed.pathname;
  for (let i = 0; i < p.length; i += 1) {
    if (p[i] === '%') {
      bytes.push(parseInt(p.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(p[i], 'utf8'));
    }
  }
  return Buffer.from(bytes);
}

// Each hostile name's image is its own file, not the decoy: 200 x 150.
function checkHostilePage(seen, dir, names) {
  if (seen.images.length !== names.length) {
    check(false, `one image per hostile name (${names.length})`, `found ${seen.images.length}`);
    return;
  }
  seen.images.forEach((img, i) => {
    const name = names[i];
    const own = name[0] === 0x2f ? Buffer.from(path.resolve(name.toString('latin1')), 'latin1')
      : Buffer.concat([Buffer.from(`${dir}/`), name]);
    const reached = localPathBytes(img.src);
    const problems = [];
    if (!reached || !reached.equals(own)) problems.push(`SRC leads to ${img.src}`);
    if (!img.complete || !same(img.natural, [200, 150])) problems.push(`the image loaded is ${img.natural.join(' x ')}`);
    if (img.width !== '200' || img.height !== '150') problems.push(`WIDTH/HEIGHT are ${img.width}/${img.height}`);
    check(problems.length === 0, `hostile name ${JSON.stringify(name.toString('utf8'))} loads its own file`,
      problems.join('; '));
  });
}

// Each name on the Windows build's page loads its own file at its own size
// and reads as typed.
function checkWindowsPage(seen, dir) {
  check(seen.title === 'Index of Images', 'the Windows page\'s title is "Index of Images"',
    JSON.stringify(seen.title));
  if (seen.images.length !== windowsFiles.length) {
    check(false, `one image per name on the Windows page (${windowsFiles.length})`, `found ${seen.images.length}`);
    return;
  }
  seen.images.forEach((img, i) => {
    const file = windowsFiles[i];
    const [w, h] = file.size;
    const problems = [];
    const own = path.join(dir, file.name.replaceAll('\\', '/'));
    if (localPath(img.src) !== own) problems.push(`SRC leads to ${img.src}`);
    if (!img.complete || !same(img.natural, file.size)) problems.push(`the image loaded is ${img.natural.join(' x ')}`);
    if (img.width !== String(w) || img.height !== String(h)) {
      problems.push(`WIDTH/HEIGHT are ${img.width}/${img.height}`);
    }
    if (img.box.width !== w || img.box.height !== h) problems.push(`laid out at ${img.box.width} x ${img.box.height}`);
    if (img.alt !== file.name) problems.push(`ALT is ${JSON.stringify(img.alt)}`);
    const visible = img.caption === null ? null : img.caption.replace(/[ \t\n\r\f]+/g, ' ').trim();
    if (visible !== caption(file)) problems.push(`the caption reads ${JSON.stringify(visible)}`);
    check(problems.length === 0, `Windows page: ${JSON.stringify(file.name)} loads at ${w} x ${h}`,
      problems.join('; '));
  });
}

// Runs in the page: everything the checks need, read off the DOM and the layout.
function readPage() {
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height });
  const elements = [...document.getElementsByTagName('*')].map((e) => ({
    tag: e.tagName,
    attributes: [...e.attributes].map((a) => a.name),
  }));
  const images = [...document.images].map((img) => {
    const text = img.nextSibling;
    // The caption's boxes on screen, one per line it occupies.
    let captionBoxes = [];
    if (text && text.nodeType === Node.TEXT_NODE) {
      const range = document.createRange();
      range.selectNodeContents(text);
      captionBoxes = [...range.getClientRects()].filter((r) => r.width > 0).map(box);
    }
    return {
      src: img.src,
      alt: img.getAttribute('alt'),
      width: img.getAttribute('width'),
      height: img.getAttribute('height'),
      complete: img.complete,
      natural: [img.naturalWidth, img.naturalHeight],
      box: box(img.getBoundingClientRect()),
      caption: text && text.nodeType === Node.TEXT_NODE ? text.data : null,
      captionBoxes,
      afterCaption: text?.nextSibling?.nodeName ?? null,
    };
  });
  return {
    title: document.title,
    characterSet: document.characterSet,
    elements,
    sequence: [...document.querySelectorAll('img, br')].map((e) => e.tagName),
    links: [...document.links].map((a) => a.href),
    images,
  };
}

function checkPage(seen, dir) {
  const breaks = breakAfterEach(files);
  check(seen.title === 'Index of Images', 'the title is "Index of Images"', JSON.stringify(seen.title));

  const count = (tag) => seen.elements.filter((e) => e.tag === tag).length;
  const expectedCounts = {
    HTML: 1, HEAD: 1, BODY: 1, TITLE: 1, CENTER: 1, H1: 1, HR: 2, FONT: 3, B: 1, A: 2, ADDRESS: 1,
    IMG: files.length, BR: breaks.filter(Boolean).length + 2,
  };
  const strangers = seen.elements.filter((e) => !(e.tag in allowedAttributes)).map((e) => e.tag);
  check(strangers.length === 0, 'no element beyond the page format', strangers.join(' '));
  const counts = Object.fromEntries(Object.keys(expectedCounts).map((t) => [t, count(t)]));
  check(same(counts, expectedCounts), 'each element as often as the format has it', JSON.stringify(counts));
  const badAttributes = seen.elements.flatMap((e) =>
    e.attributes.filter((a) => !(allowedAttributes[e.tag] ?? []).includes(a)).map((a) => `${e.tag}[${a}]`));
  check(badAttributes.length === 0, 'no attribute beyond the page format', badAttributes.join(' '));
  const oddLinks = seen.links.filter((href) => !/^(https?|mailto):/.test(href));
  check(oddLinks.length === 0, 'the foot links go to a web page and a mail address', oddLinks.join(' '));

  if (seen.images.length !== files.length) {
    check(false, `one image per file (${files.length})`, `found ${seen.images.length}`);
    return;
  }
  seen.images.forEach((img, i) => {
    const file = files[i];
    const label = JSON.stringify(file.name);
    const problems = [];
    if (!img.complete || img.natural[0] === 0) problems.push('the image did not load');
    if (localPath(img.src) !== path.join(dir, file.name)) problems.push(`SRC leads to ${img.src}`);
    if (img.alt !== file.name) problems.push(`ALT is ${JSON.stringify(img.alt)}`);
    if (file.size) {
      const [w, h] = file.size;
      if (img.width !== String(w) || img.height !== String(h)) {
        problems.push(`WIDTH/HEIGHT are ${img.width}/${img.height}`);
      }
      if (img.box.width !== w || img.box.height !== h) {
        problems.push(`laid out at ${img.box.width} x ${img.box.height}`);
      }
      if (!same(img.natural, file.size)) problems.push(`the browser decodes ${img.natural.join(' x ')}`);
    } else {
      if (img.width !== null || img.height !== null) problems.push('an unsized entry has WIDTH or HEIGHT');
      if (!same([img.box.width, img.box.height], img.natural)) problems.push('not at its natural size');
    }
    const visible = img.caption === null ? null : img.caption.replace(/[ \t\n\r\f]+/g, ' ').trim();
    if (visible !== caption(file)) problems.push(`the caption reads ${JSON.stringify(visible)}`);
    if (img.captionBoxes.length === 0) problems.push('the caption is not shown');
    if (!['IMG', 'BR', 'FONT'].includes(img.afterCaption)) {
      problems.push(`the caption runs into ${img.afterCaption}`);
    }
    const what = file.size ? `loads at ${file.size.join(' x ')}` : 'loads, without a size';
    check(problems.length === 0, `${label} ${what}, captioned ${JSON.stringify(caption(file))}`,
      problems.join('; '));
  });

  // The breaks in the page: after exactly the entries the rule names, and the
  // two of the foot.
  const expectedSequence = files.flatMap((_, i) => (breaks[i] ? ['IMG', 'BR'] : ['IMG'])).concat(['BR', 'BR']);
  const entriesBefore = (seq) =>
    seq.flatMap((tag, i) => (tag === 'BR' ? [seq.slice(0, i).filter((t) => t === 'IMG').length] : []));
  check(same(seen.sequence, expectedSequence), 'a line break after exactly the entries the row rule names',
    `breaks after entries ${entriesBefore(seen.sequence)}, expected ${entriesBefore(expectedSequence)}`);

  // And on the screen: each entry is its image followed by its caption on one
  // line; a new row after each break, the same row otherwise.
  const entryBoxes = seen.images.map((img) => {
    const parts = [img.box, ...img.captionBoxes];
    return {
      image: img.box,
      left: img.box.left,
      right: Math.max(...parts.map((b) => b.right)),
      top: Math.min(...parts.map((b) => b.top)),
      bottom: Math.max(...parts.map((b) => b.bottom)),
      captionOnOneLine: img.captionBoxes.every(
        (b) => b.left >= img.box.right && b.top < img.box.bottom && b.bottom > img.box.top),
    };
  });
  const rows = [];
  entryBoxes.forEach((entry, i) => {
    if (i === 0 || breaks[i - 1]) rows.push([]);
    rows[rows.length - 1].push({ i, ...entry });
  });
  const layoutProblems = [];
  entryBoxes.forEach((entry, i) => {
    if (!entry.captionOnOneLine) layoutProblems.push(`the caption of entry ${i + 1} does not stand beside its image`);
  });
  rows.forEach((row, r) => {
    row.slice(1).forEach((entry, k) => {
      const prev = row[k];
      if (!(entry.left >= prev.right && entry.image.top < prev.image.bottom && entry.image.bottom > prev.image.top)) {
        layoutProblems.push(`entry ${entry.i + 1} is not on the row of entry ${entry.i}`);
      }
    });
    if (r > 0) {
      const above = Math.max(...rows[r - 1].map((e) => e.bottom));
      if (!(row[0].top >= above && row[0].left < rows[r - 1][0].right)) {
        layoutProblems.push(`entry ${row[0].i + 1} does not start a new row`);
      }
    }
  });
  const rowSizes = rows.map((r) => r.length).join(', ');
  check(layoutProblems.length === 0, `the rows on screen are the rule's: ${rowSizes} entries`,
    layoutProblems.join('; '));
}

main().then(
  () => {
    console.log(failures === 0 ? 'all page checks passed' : `${failures} page check(s) failed`);
    process.exit(failures === 0 ? 0 : 1);
  },
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
