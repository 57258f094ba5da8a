// Watching a folder from the page: the page listens on "fs-change:" + id,
// changes the folder through the file commands and reports the events each
// step brought. The test puts `FIX` before this text: {dir}.

const reg = await call('fs_register_folder', { path: FIX.dir });
report('register', reg);
if (!reg.ok) return;
const folder = reg.value;
const events = await listen('fs-change:' + folder.id);
const others = await listen('fs-change:someone-else');

report('watch-file', await call('fs_watch_folder', { folderId: folder.id, path: FIX.dir + '/seed.md' }));
report('watch-missing-key', await call('fs_watch_folder', { folderId: folder.id }));
report('watch', await call('fs_watch_folder', { folderId: folder.id, path: folder.path }));

// One step: the command's reply, then every event that came of it (the
// first within 5 s, then whatever follows within 0.6 s).
async function step(name, reply) {
  report(name, reply);
  const seen = [];
  try {
    seen.push(await events.next(5000));
    const end = Date.now() + 600;
    while (Date.now() < end) {
      seen.push(await events.next(end - Date.now()));
    }
  } catch (e) {
    // no (further) event in time
  }
  report(name + '-events', seen);
}

await step('write', await call('fs_write_file', { folder, path: 'fresh.md', content: '# Fresh\n' }));
// The subfolder comes first, as a step of its own: inotify can only watch a
// folder once it has seen it, so a rename into a folder made a moment
// before may show as a removal and an addition instead of a rename.
await step('mkdir', await call('fs_create_folder', { folder, path: 'later' }));
await step('rename', await call('fs_rename_file', { folder, from: 'fresh.md', to: 'later/renamed.md' }));
await step('delete', await call('fs_delete_file', { folder, path: 'later/renamed.md' }));

// Watching the same id again replaces the watch: still one event per change.
report('watch-again', await call('fs_watch_folder', { folderId: folder.id, path: folder.path }));
await step('create', await call('fs_create_file', { folder, path: 'again.md' }));

// After unwatching, changes bring nothing.
report('unwatch', await call('fs_unwatch_folder', { folderId: folder.id }));
const before = events.payloads.length;
report('write-after-unwatch', await call('fs_write_file', { folder, path: 'after.md', content: 'after\n' }));
await sleep(1200);
report('events-after-unwatch', events.payloads.slice(before));
report('unwatch-again', await call('fs_unwatch_folder', { folderId: folder.id }));
report('others', others.payloads);
