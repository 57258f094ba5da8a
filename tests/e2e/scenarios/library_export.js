// Export from the page. The test puts `FIX` before this text:
// {dir, bin, part}: part "render" exports through the real sidecars;
// part "sidecars" starts with the sidecars set aside and brings them back
// one by one through fs_rename_path (they are looked up on every call), then
// swaps in a renderer that fails.

const decode = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const text = (b64) => new TextDecoder().decode(decode(b64));
const head = (b64, n) => Array.from(decode(b64).slice(0, n));
const doc = (title) => '# ' + title + '\n\nSome *emphasis* and caf\u00e9.\n';

async function render(args) {
  const r = await call('render_markdown', args);
  return r.ok ? { ok: true, keys: Object.keys(r.value), b64: r.value.data_b64 } : r;
}

if (FIX.part === 'render') {
  const html = await render({ markdown: doc('Quarterly report'), format: 'html', baseDir: FIX.dir });
  report('html', html.ok ? { keys: html.keys, text: text(html.b64) } : html);
  const docx = await render({ markdown: doc('Quarterly report'), format: 'docx' });
  report('docx', docx.ok ? { keys: docx.keys, head: head(docx.b64, 4), size: decode(docx.b64).length } : docx);

  // Several at once: each reply carries its own document.
  const many = await Promise.all(['One', 'Two', 'Three', 'Four'].map((t) =>
    render({ markdown: doc('Export ' + t), format: 'plain', baseDir: null })));
  report('many', many.map((r) => (r.ok ? text(r.b64) : r)));

  report('upper-case', await call('render_markdown', { markdown: '# x', format: 'HTML' }));
  report('no-markdown', await call('render_markdown', { format: 'html' }));
  report('bad-base-dir', await call('render_markdown', { markdown: '# x', format: 'html', baseDir: 7 }));
} else {
  const md = { markdown: doc('Back again'), format: 'html' };
  report('no-renderer', await call('render_markdown', md));
  report('restore-renderer', await call('fs_rename_path', { from: FIX.bin + '/quarrystamp.aside', to: FIX.bin + '/quarrystamp' }));
  report('no-converter', await call('render_markdown', md));
  report('restore-converter', await call('fs_rename_path', { from: FIX.bin + '/pandoc.aside', to: FIX.bin + '/pandoc' }));
  const back = await render(md);
  report('restored', back.ok ? text(back.b64) : back);

  // A renderer that fails: its message comes back; the next export works again.
  const swap = async (from, to) => (await call('fs_rename_path', { from: FIX.bin + '/' + from, to: FIX.bin + '/' + to })).ok;
  report('swapped', await swap('quarrystamp', 'quarrystamp.real') && await swap('failing', 'quarrystamp'));
  report('failed', await call('render_markdown', { markdown: doc('Never'), format: 'pdf' }));
  report('swapped-back', await swap('quarrystamp', 'failing') && await swap('quarrystamp.real', 'quarrystamp'));
  const again = await render(md);
  report('again', again.ok ? text(again.b64) : again);
}
