// The application page: shows the paths the app was opened with, opens a
// folder, lists it, edits and saves a Markdown file, shows the folder's
// change events and exports through the renderer. Everything native goes
// through window.fernhollow.invoke / .listen.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const api = window.fernhollow;
  const state = { folder: null, file: null, unlisten: null };

  function status(text, bad) {
    $('status').textContent = text;
    $('status').classList.toggle('bad', !!bad);
  }

  function call(cmd, args) {
    if (!api) return Promise.reject('the page API is not available here');
    return api.invoke(cmd, args || {});
  }

  function item(list, text, cls) {
    const li = document.createElement('li');
    li.textContent = text;
    if (cls) li.className = cls;
    list.appendChild(li);
    return li;
  }

  // -- opened paths -------------------------------------------------------
  const opened = call('take_opened_paths').then(
    (paths) => {
      const list = $('opened');
      list.textContent = '';
      if (!paths.length) item(list, 'nothing', 'muted');
      for (const p of paths) {
        const li = item(list, p);
        if (/\.(md|markdown|txt)$/i.test(p)) {
          // A document: open its folder, then the document in it.
          const cut = p.lastIndexOf('/');
          const folder = cut < 0 ? '.' : cut === 0 ? '/' : p.slice(0, cut);
          li.title = 'Open';
          li.onclick = async () => { if (await openFolder(folder)) openFile(p.slice(cut + 1)); };
        } else {
          li.title = 'Open as folder';
          li.onclick = () => openFolder(p);
        }
      }
      return paths;
    },
    (e) => {
      $('opened').textContent = '';
      item($('opened'), String(e), 'error');
      throw e;
    });

  // -- folder ------------------------------------------------------------
  async function openFolder(path) {
    $('folder-path').value = path;
    try {
      const handle = await call('fs_register_folder', { path });
      state.folder = handle;
      $('folder-name').textContent = handle.name + ' — ' + handle.path;
      await listFiles();
      await watch(handle);
      status('folder open');
      return true;
    } catch (e) {
      status(String(e), true);
      return false;
    }
  }

  async function listFiles() {
    const entries = await call('fs_list_files', { folder: state.folder });
    const list = $('files');
    list.textContent = '';
    const docs = entries.filter((e) => e.kind === 'file' && /\.(md|markdown|txt)$/i.test(e.path));
    if (!docs.length) item(list, 'no Markdown files here', 'muted');
    for (const e of docs) {
      const li = item(list, e.path);
      li.onclick = () => openFile(e.path);
      if (state.file === e.path) li.classList.add('current');
    }
    return entries;
  }

  async function watch(handle) {
    if (state.unlisten) await state.unlisten();
    state.unlisten = await api.listen('fs-change:' + handle.id, ({ payload }) => {
      const ev = payload.event || {};
      const li = document.createElement('li');
      li.textContent = new Date().toLocaleTimeString() + '  ' + JSON.stringify(ev);
      $('events').prepend(li);
      listFiles().catch(() => {});
    });
    await call('fs_watch_folder', { folderId: handle.id, path: handle.path });
  }

  $('folder-form').onsubmit = (ev) => {
    ev.preventDefault();
    const path = $('folder-path').value.trim();
    if (path) openFolder(path);
  };

  $('pick').onclick = async () => {
    try {
      const picked = await call('plugin:dialog|open', { directory: true, title: 'Open a folder' });
      if (typeof picked === 'string') openFolder(picked);
    } catch (e) {
      // No dialog service: the text field is the way.
      $('folder-path').focus();
      status('type a folder path: ' + e, true);
    }
  };

  // -- editing -----------------------------------------------------------
  async function openFile(path) {
    try {
      const text = await call('fs_read_file', { folder: state.folder, path });
      state.file = path;
      $('text').value = text;
      $('text').disabled = false;
      $('save').disabled = false;
      $('export').disabled = false;
      $('file-name').textContent = path;
      $('file-name').classList.remove('muted');
      $('saved').textContent = '';
      for (const li of $('files').children) li.classList.toggle('current', li.textContent === path);
    } catch (e) {
      status(String(e), true);
    }
  }

  $('save').onclick = async () => {
    try {
      const hash = await call('fs_write_file', { folder: state.folder, path: state.file, content: $('text').value });
      $('saved').textContent = 'saved · sha-256 ' + hash;
      status('saved');
    } catch (e) {
      status(String(e), true);
    }
  };

  // -- export ------------------------------------------------------------
  $('export').onclick = async () => {
    const format = $('format').value;
    status('exporting ' + format + '…');
    try {
      const base = state.folder ? state.folder.path : null;
      const { data_b64 } = await call('render_markdown', { markdown: $('text').value, format, baseDir: base });
      if (format === 'html' || format === 'revealjs') {
        const bytes = Uint8Array.from(atob(data_b64), (c) => c.charCodeAt(0));
        $('preview').srcdoc = new TextDecoder().decode(bytes);
        $('preview').hidden = false;
      } else {
        const a = document.createElement('a');
        a.href = 'data:application/octet-stream;base64,' + data_b64;
        a.download = (state.file || 'document').replace(/\.[^./]*$/, '') + '.' + ({ latex: 'tex', plain: 'txt' }[format] || format);
        a.click();
      }
      status('exported ' + format);
    } catch (e) {
      status(String(e), true);
    }
  };

  window.fernhollowApp = { opened, openFolder, openFile, listFiles };
  status(api ? 'ready' : 'the page API is not available here', !api);
})();
