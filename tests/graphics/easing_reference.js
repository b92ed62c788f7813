// Prints samples of Penner's easing equations from the npm package "penner"
// (installed into tests/node_modules by scripts/setup.sh), one per line:
//   easing-number overshoot b c d t value
// The overshoot column is 0 for the curves' own default.
'use strict';
const penner = require('penner');

const names = [
  'linear',
  'easeInQuad', 'easeOutQuad', 'easeInOutQuad',
  'easeInCubic', 'easeOutCubic', 'easeInOutCubic',
  'easeInQuart', 'easeOutQuart', 'easeInOutQuart',
  'easeInQuint', 'easeOutQuint', 'easeInOutQuint',
  'easeInExpo', 'easeOutExpo', 'easeInOutExpo',
  'easeInCirc', 'easeOutCirc', 'easeInOutCirc',
  'easeInSine', 'easeOutSine', 'easeInOutSine',
  'easeInBack', 'easeOutBack', 'easeInOutBack',
  'easeInElastic', 'easeOutElastic', 'easeInOutElastic',
  'easeInBounce', 'easeOutBounce', 'easeInOutBounce',
];

// (b, c, d): a unit change, an offset falling change over an odd duration,
// a short tween, and the change of ten that the elastic default relies on.
const shapes = [[0, 1, 1000], [-3, 2, 480], [5.5, -1.5, 7], [0, 10, 1000], [100, -0.25, 333]];
const steps = 200;
const out = [];
names.forEach((name, number) => {
  const fn = penner[name];
  if (typeof fn !== 'function') throw new Error('penner lacks ' + name);
  const overshoots = number >= 22 && number <= 24 ? [0, 2.5] : [0];
  for (const s of overshoots) {
    for (const [b, c, d] of shapes) {
      for (let k = 1; k < steps; ++k) {
        // Fractional times, and the whole milliseconds a tween really sees.
        for (const t of [d * k / steps, Math.floor(d * k / steps)]) {
          if (t <= 0 || t >= d) continue;
          const v = s === 0 ? fn(t, b, c, d) : fn(t, b, c, d, s);
          out.push(`${number} ${s} ${b} ${c} ${d} ${t} ${v}`);
        }
      }
    }
  }
});
process.stdout.write(out.join('\n') + '\n');
