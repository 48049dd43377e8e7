// SPDX-License-Identifier: MIT
// Makes a gallery with zarven --gallery over some hundreds of photos, one of
// them stored on its side, and opens it in headless Chromium on a desktop
// screen and on a phone's: every box within its bounds and each thumbnail's
// proportions kept, no horizontal scroll, only the thumbnails near the first
// screen fetched before any scroll, the turned photo upright, every link
// reaching its file, a broken picture boxed without an image, and the page
// dark where the reader asks for it.
//
// Usage: node gallery-test.mjs ZARVEN SCREENSHOT.png
// Needs ImageMagick's convert, cjpeg and exiftool to make the photos.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const photoCount = 300;
const box = 240;
const viewports = [
  { name: 'desktop', width: 1920, height: 1080, mobile: false },
  { name: 'phone', width: 390, height: 844, mobile: true },
];

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok' : 'not ok'} - ${what}${ok || !detail ? '' : `\n    ${detail}`}`);
  if (!ok) failures += 1;
}

function run(command, args, cwd) {
  const result = spawnSync(command, args, { cwd, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr || result.error}`);
}

// The photos: landscape ones of a phone's proportions, a portrait one, one
// stored on its side (red top, blue bottom) with an Exif orientation that
// turns it clockwise, a small GIF and a file that is no picture.
function makePictures(dir) {
  run('convert', ['-size', '400x300', 'plasma:fractal', '-seed', '3', '-resize', '2000x1500!', 'land.ppm'], dir);
  run('cjpeg', ['-quality', '85', '-outfile', 'photo-000.jpg', 'land.ppm'], dir);
  const names = ['photo-000.jpg'];
  for (let i = 1; i < photoCount; i += 1) {
    const name = `photo-${String(i).padStart(3, '0')}.jpg`;
    fs.copyFileSync(path.join(dir, 'photo-000.jpg'), path.join(dir, name));
    names.push(name);
  }
  run('convert', ['-size', '800x300', 'xc:red', '-size', '800x300', 'xc:blue', '-append', 'halves.ppm'], dir);
  run('cjpeg', ['-outfile', 'turned on its side.jpg', 'halves.ppm'], dir);
  run('exiftool', ['-q', '-overwrite_original', '-n', '-Orientation=6', 'turned on its side.jpg'], dir);
  run('convert', ['-size', '600x1000', 'gradient:khaki-steelblue', 'portrait.png'], dir);
  run('convert', ['-size', '120x80', 'xc:orange', 'small & fine.gif'], dir);
  fs.writeFileSync(path.join(dir, 'broken.jpg'), 'no picture at all');
  for (const scratch of ['land.ppm', 'halves.ppm']) fs.rmSync(path.join(dir, scratch));
  // The turned photo and the others among the first screen's boxes.
  return ['turned on its side.jpg', 'portrait.png', 'small & fine.gif', 'broken.jpg', ...names];
}

// Runs in the page: every box, its image and links, and what the page's width allows.
function readPage() {
  const figures = [...document.querySelectorAll('figure')].map((figure) => {
    const boxLink = figure.querySelector('a.box');
    const image = figure.querySelector('img');
    const rect = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, top: r.top + window.scrollY, width: r.width, height: r.height };
    };
    return {
      box: rect(boxLink),
      href: boxLink.href,
      captionHref: figure.querySelector('figcaption a').href,
      caption: figure.querySelector('figcaption').textContent,
      image: image && {
        src: image.src,
        rect: rect(image),
        width: image.getAttribute('width'),
        height: image.getAttribute('height'),
        loading: image.loading,
        decoding: image.decoding,
      },
    };
  });
  return {
    figures,
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
    background: getComputedStyle(document.body).backgroundColor,
    colour: getComputedStyle(document.body).color,
  };
}

// The turned photo's thumbnail drawn on a canvas: red or blue at the middle
// of its left and right edges.
function readTurned() {
  const figure = [...document.querySelectorAll('figure')].find((f) => f.textContent.includes('turned on its side'));
  const image = figure.querySelector('img');
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const at = (x, y) => [...context.getImageData(x, y, 1, 1).data].slice(0, 3);
  return {
    natural: [image.naturalWidth, image.naturalHeight],
    left: at(10, Math.floor(image.naturalHeight / 2)),
    right: at(image.naturalWidth - 10, Math.floor(image.naturalHeight / 2)),
  };
}

const luminance = (css) => {
  const [r, g, b] = css.match(/\d+/g).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};

async function inspect(browser, pagePath, dir, names, viewport, screenshot) {
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => browser.send(method, params, sessionId);
  const requests = [];
  browser.listen(sessionId, (method, params) => {
    if (method === 'Network.requestWillBeSent') requests.push(params.request.url);
  });
  await page('Page.enable');
  await page('Network.enable');
  await page('Emulation.setDeviceMetricsOverride', {
    width: viewport.width, height: viewport.height, deviceScaleFactor: 1, mobile: viewport.mobile,
  });
  const loaded = browser.next(sessionId, 'Page.loadEventFired');
  await page('Page.navigate', { url: pathToFileURL(pagePath).href });
  await loaded;
  // A moment for the lazy images near the screen to be asked for.
  await new Promise((resolve) => { setTimeout(resolve, 1500); });
  const evaluate = async (fn) => (await page('Runtime.evaluate', {
    expression: `(${fn})()`, returnByValue: true, awaitPromise: true,
  })).result.value;
  const seen = await evaluate(readPage);
  const v = viewport.name;

  check(seen.figures.length === names.length, `${v}: a box for every picture, none for the page or its folder`,
    `${seen.figures.length} boxes for ${names.length} names`);
  check(seen.scrollWidth <= seen.clientWidth, `${v}: no horizontal scroll`, `${seen.scrollWidth} > ${seen.clientWidth}`);
  const outOfBounds = seen.figures.filter((f) => f.box.width > box + 0.5 || f.box.height > box + 0.5 ||
    f.box.left < 0 || f.box.left + f.box.width > seen.clientWidth);
  check(outOfBounds.length === 0, `${v}: every box within ${box} pixels and the window`,
    outOfBounds.map((f) => f.caption).slice(0, 5).join('; '));
  const misshapen = seen.figures.filter((f) => f.image && (
    Math.abs(f.image.rect.width - Number(f.image.width)) > 1 || Math.abs(f.image.rect.height - Number(f.image.height)) > 1 ||
    f.image.rect.width > f.box.width || f.image.rect.height > f.box.height));
  check(misshapen.length === 0, `${v}: each thumbnail shown at its width and height attributes, inside its box`,
    misshapen.map((f) => `${f.caption}: ${JSON.stringify(f.image)}`).slice(0, 3).join('; '));
  check(seen.figures.every((f) => !f.image || (f.image.loading === 'lazy' && f.image.decoding === 'async')),
    `${v}: every thumbnail loads lazily and decodes off the main thread`);

  // Only the thumbnails near the first screen are fetched before any scroll.
  const thumbnails = requests.filter((u) => u.includes('/imgindex.thumbs/'));
  const farthest = Math.max(...seen.figures.filter((f) => f.image && thumbnails.includes(f.image.src)).map((f) => f.box.top));
  check(thumbnails.length > 0 && thumbnails.length < photoCount / 2,
    `${v}: ${thumbnails.length} of ${photoCount + 3} thumbnails fetched before any scroll`);
  check(farthest < viewport.height + 3000, `${v}: none fetched far below the first screen`, `one at ${farthest} px`);
  check(!requests.some((u) => names.some((n) => u.endsWith(encodeURI(n)) && !u.includes('imgindex.thumbs'))),
    `${v}: no original picture fetched`);
  const foreign = requests.filter((u) => !(fileURLToPath(u) + path.sep).startsWith(dir + path.sep) &&
    !fileURLToPath(u).startsWith(dir + path.sep));
  check(foreign.length === 0, `${v}: nothing fetched from outside the page's folder`, foreign.join(' '));

  // Links: each box and caption leads to the file it names.
  const unreached = seen.figures.filter((f, i) => f.href !== f.captionHref ||
    fileURLToPath(f.href) !== path.join(dir, names[i]) || !fs.existsSync(fileURLToPath(f.href)));
  check(unreached.length === 0, `${v}: every link reaches its file`, unreached.map((f) => f.href).slice(0, 3).join(' '));
  const broken = seen.figures[names.indexOf('broken.jpg')];
  check(broken && broken.image === null && broken.caption === 'broken.jpg',
    `${v}: the broken picture has its box and name, no image`, JSON.stringify(broken));
  const turnedFigure = seen.figures[0];
  check(turnedFigure.image && Number(turnedFigure.image.width) === 180 && Number(turnedFigure.image.height) === 240 &&
    turnedFigure.caption.endsWith('600 × 800'), `${v}: the turned photo's box is upright: 180 x 240, captioned 600 x 800`,
  JSON.stringify(turnedFigure));

  const turned = await evaluate(readTurned);
  const isRed = ([r, g, b]) => r > 180 && g < 80 && b < 80;
  const isBlue = ([r, g, b]) => b > 180 && r < 80 && g < 80;
  check(turned.natural[0] === 360 && turned.natural[1] === 480 && isRed(turned.right) && isBlue(turned.left),
    `${v}: the turned photo stands upright, its top on the right`, JSON.stringify(turned));

  check(luminance(seen.background) > 0.8 && luminance(seen.colour) < 0.3, `${v}: light by default`,
    `${seen.background} on ${seen.colour}`);
  await page('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] });
  const dark = await evaluate(readPage);
  check(luminance(dark.background) < 0.2 && luminance(dark.colour) > 0.7, `${v}: dark where the reader asks for it`,
    `${dark.background} on ${dark.colour}`);
  await page('Emulation.setEmulatedMedia', { features: [] });

  const shot = await page('Page.captureScreenshot', { format: 'png' });
  fs.writeFileSync(screenshot.replace(/\.png$/, `-${v}.png`), Buffer.from(shot.data, 'base64'));
}

async function main() {
  const [zarven, screenshot] = process.argv.slice(2);
  if (!zarven || !screenshot) {
    console.error('usage: node gallery-test.mjs ZARVEN SCREENSHOT.png');
    process.exit(2);
  }
  fs.mkdirSync(path.dirname(path.resolve(screenshot)), { recursive: true });
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'zarven-gallery-')));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarven-chromium-'));
  try {
    const names = makePictures(dir);
    const made = spawnSync(path.resolve(zarven), ['--gallery', ...names], { cwd: dir, encoding: 'utf8' });
    check(made.status === 0, 'zarven --gallery exits with 0', `status ${made.status}: ${made.stderr}`);
    check(made.stderr === 'No thumbnail for broken.jpg: not a picture the gallery decodes.\n',
      'the broken picture is the one message', JSON.stringify(made.stderr));
    // The canvas reads the thumbnail only where local files count as one origin.
    const browser = launchChromium(profile, ['--allow-file-access-from-files']);
    try {
      for (const viewport of viewports) {
        await inspect(browser, path.join(dir, 'imgindex.htm'), dir, names, viewport, screenshot);
      }
    } finally {
      await browser.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(failures === 0 ? 'every gallery check passed' : `${failures} gallery check(s) failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
