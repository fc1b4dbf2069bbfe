// What the module calls in the worker that runs it.
mergeInto(LibraryManager.library, {
  web_progress: function (done, total) { postMessage({ progress: done, total: total }); },
});
