// The document library's folder and file commands as the page calls them.
// The test puts `FIX` before this text: {notes, archive, docs, long, content}.
// Every reply is reported under its own name, settled as {ok, value|error};
// the test compares them and looks at the disk.

const R = (name, reply) => report(name, reply);

// Opened paths: the page took them at start-up; later calls get none.
report('opened', await app.opened);
R('opened-again', await call('take_opened_paths'));
R('opened-third', await call('take_opened_paths'));

// Registration.
const reg = await call('fs_register_folder', { path: FIX.notes });
R('register', reg);
const archiveReg = await call('fs_register_folder', { path: FIX.archive + '/' });
R('register-archive', archiveReg);
R('register-missing', await call('fs_register_folder', { path: FIX.notes + '/nope' }));
R('register-file', await call('fs_register_folder', { path: FIX.notes + '/a.md' }));
if (!reg.ok || !archiveReg.ok) return;
const folder = reg.value;
const archive = archiveReg.value;

R('list', await call('fs_list_files', { folder }));
R('list-bad-handle', await call('fs_list_files', { folder: { id: folder.id, path: folder.path } }));
const longReg = await call('fs_register_folder', { path: FIX.long });
R('list-long', longReg.ok ? await call('fs_list_files', { folder: longReg.value }) : longReg);

// Create, write, read, hash.
R('create-file', await call('fs_create_file', { folder, path: 'drafts/new.md' }));
R('create-file-again', await call('fs_create_file', { folder, path: 'drafts/new.md' }));
R('create-folder', await call('fs_create_folder', { folder, path: 'projects/2026' }));
R('write', await call('fs_write_file', { folder, path: 'drafts/new.md', content: FIX.content }));
R('read', await call('fs_read_file', { folder, path: 'drafts/new.md' }));
R('hash', await call('fs_compute_hash', { folderPath: folder.path, relPath: 'drafts/new.md' }));
R('read-missing-key', await call('fs_read_file', { folder }));
R('read-dotdot', await call('fs_read_file', { folder, path: 'sub/../../archive/x.md' }));
R('write-absolute', await call('fs_write_file', { folder, path: '/tmp/escape.md', content: 'x' }));

// Rename within the folder, move between the two folders.
R('rename', await call('fs_rename_file', { folder, from: 'drafts/new.md', to: 'drafts/renamed.md' }));
R('rename-missing', await call('fs_rename_file', { folder, from: 'drafts/new.md', to: 'drafts/other.md' }));
R('rename-onto', await call('fs_rename_file', { folder, from: 'drafts/renamed.md', to: 'a.md' }));
R('move', await call('fs_move_file',
  { fromFolder: folder, fromPath: 'drafts/renamed.md', toFolder: archive, toPath: '2026/moved.md' }));
R('move-onto', await call('fs_move_file',
  { fromFolder: folder, fromPath: 'a.md', toFolder: archive, toPath: '2026/moved.md' }));
R('move-missing', await call('fs_move_file',
  { fromFolder: folder, fromPath: 'drafts/renamed.md', toFolder: archive, toPath: 'again.md' }));

// Delete a file, a folder with its contents, something missing.
R('delete-file', await call('fs_delete_file', { folder, path: 'sub/b.md' }));
R('delete-folder', await call('fs_delete_file', { folder, path: 'projects' }));
R('delete-missing', await call('fs_delete_file', { folder, path: 'sub/b.md' }));
R('list-after', await call('fs_list_files', { folder }));

// Renaming by absolute path; the document reads back under its new name.
R('rename-path', await call('fs_rename_path', { from: FIX.docs + '/readme.md', to: FIX.docs + '/README.MD' }));
R('rename-path-missing', await call('fs_rename_path', { from: FIX.docs + '/readme.md', to: FIX.docs + '/x.md' }));
R('read-abs-renamed', await call('fs_read_file_abs', { path: FIX.docs + '/README.MD' }));

// Names the grants do not hold never reach the commands.
R('unknown-command', await call('fs_read_files', { path: FIX.docs }));

// Leave the stand-in page showing the folder, for the screenshot.
await app.openFolder(FIX.notes);
await waitFor(() => document.querySelectorAll('#files li').length > 0);
report('shown', Array.from(document.querySelectorAll('#files li')).map((li) => li.textContent));
