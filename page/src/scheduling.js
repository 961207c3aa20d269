// React's scheduler runs its work as tasks posted through a MessageChannel unless the page offers
// setImmediate. WebKit hands every MessageChannel message through its network process, so each render (the
// clock's, every second) cost two processes a round trip. A message the window posts to itself is a task of
// this page alone. This module must be evaluated before React's.
const MARK = 'ov-scheduled-task';

function installSetImmediate(win) {
  if (!win || typeof win.setImmediate === 'function') return;
  const queue = [];
  win.addEventListener('message', (event) => {
    if (event.source !== win || event.data !== MARK) return;
    event.stopImmediatePropagation();
    const task = queue.shift();
    if (task) task();
  });
  win.setImmediate = (callback) => {
    queue.push(callback);
    win.postMessage(MARK, '*');
  };
}

installSetImmediate(globalThis.window);
