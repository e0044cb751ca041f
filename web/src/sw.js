// Keeps the playground's files for use offline: every file is fetched
// from the server when it can be (so a new build shows at once) and
// served from the cache when the network fails.
const CACHE = 'refrun-playground';
const FILES = ['./', 'index.html', 'style.css', 'main.js', 'worker.js', 'playground.js', 'playground.wasm', 'examples.json'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request, { ignoreSearch: true })),
  );
});
