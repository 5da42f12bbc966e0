// The runner's command line: <script> [--only P]... [--skip P]... [--max-parallel N]
export function parseArgs(argv) {
  const out = { script: null, only: [], skip: [], maxParallel: 4 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--only') out.only.push(value());
    else if (a === '--skip') out.skip.push(value());
    else if (a === '--max-parallel') {
      const n = Number.parseInt(value(), 10);
      out.maxParallel = Number.isFinite(n) && n > 0 ? n : 1;
    } else if (out.script === null) out.script = a;
    else throw new Error(`unexpected argument: ${a}`);
  }
  if (out.script === null) throw new Error('usage: index.js <script> [--only P] [--skip P] [--max-parallel N]');
  return out;
}

// Shell-style name pattern: * any run, ? one character; everything else literal.
export function matchesPattern(name, pattern) {
  const re = pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${re}$`).test(name);
}

export function sessionSelected(name, { only, skip }) {
  if (only.length > 0 && !only.some((p) => matchesPattern(name, p))) return false;
  return !skip.some((p) => matchesPattern(name, p));
}
