// SPDX-License-Identifier: MIT
// Prints width and height of each named file with the image-size package.
const { imageSizeFromFile } = require('image-size/fromFile');

async function main() {
  for (const name of process.argv.slice(2)) {
    try {
      const size = await imageSizeFromFile(name);
      console.log(size.width, size.height);
    } catch {
      console.log(-1, -1);
    }
  }
}

main();
