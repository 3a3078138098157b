'use strict';
// A Stagetimer room server for the tests. One HTTP server carries:
//   /api/v1/get_all_timers, /api/v1/get_status, /api/v1/get_output_links  (?room_id=, bearer key)
//   /api/v1/socket.io/   the room's socket.io 4 stream (login in the handshake's auth object)
//   /control/...         rooms, their state and their counters, driven by the tests
// The stream is the real socket.io library, so the client meets the protocol as the service
// speaks it. Rooms live in memory only.
//
//   node server.js --host <address> --port <port>     prints "listening" once ready

const http = require('http');
const { Server } = require('socket.io');

function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

const host = argument('--host', '127.0.0.1');
const port = Number(argument('--port', '3000'));
const routes = ['get_all_timers', 'get_status', 'get_output_links'];
const rooms = new Map();

function makeRoom(body) {
  const key = typeof body.key === 'string' ? body.key : '';
  return {
    key,
    // The key the stream's login must carry; another one than the API's lets a test see the
    // connect error of a room whose HTTP answers were accepted.
    streamKey: typeof body.streamKey === 'string' ? body.streamKey : key,
    timers: [],
    status: {},
    links: [],
    fail: {},
    requests: Object.fromEntries(routes.map((route) => [route, 0])),
    unauthorized: 0,
    logins: 0,
    rejectedLogins: 0,
    pongs: 0,
  };
}

function applyState(room, body) {
  for (const field of ['timers', 'status', 'links', 'fail', 'streamKey']) {
    if (body[field] !== undefined) room[field] = body[field];
  }
}

// socket.io rooms also hold every socket's own id: a prefix keeps ours apart from those.
function channel(roomID) {
  return 'room:' + roomID;
}

function answer(response, status, value) {
  const body = JSON.stringify(value);
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  response.end(body);
}

function readJSON(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('error', reject);
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text === '' ? {} : JSON.parse(text));
      } catch (error) {
        reject(error);
      }
    });
  });
}

function serveAPI(request, response, url, route) {
  if (request.method !== 'GET') return answer(response, 405, { ok: false, message: 'method not allowed' });
  if (!routes.includes(route)) return answer(response, 404, { ok: false, message: 'not found' });
  const room = rooms.get(url.searchParams.get('room_id'));
  if (room) room.requests[route] += 1;
  if (!room || request.headers.authorization !== 'Bearer ' + room.key) {
    if (room) room.unauthorized += 1;
    return answer(response, 401, { ok: false, message: 'unauthorized' });
  }
  const failure = room.fail[route];
  if (failure) return answer(response, failure, { ok: false, message: 'failed' });
  const data = { get_all_timers: room.timers, get_status: room.status, get_output_links: room.links }[route];
  answer(response, 200, { ok: true, data });
}

function counters(roomID, room) {
  return {
    requests: room.requests,
    unauthorized: room.unauthorized,
    logins: room.logins,
    rejectedLogins: room.rejectedLogins,
    connected: io.sockets.adapter.rooms.get(channel(roomID))?.size ?? 0,
    pongs: room.pongs,
  };
}

// POST /control/rooms, POST /control/rooms/<room>/{state,emit,ping,disconnect}, GET /control/rooms/<room>
async function serveControl(request, response, parts) {
  const body = request.method === 'POST' ? await readJSON(request) : {};
  if (parts.length === 0 && request.method === 'POST') {
    if (typeof body.room !== 'string') return answer(response, 400, { error: 'room must be a string' });
    const room = makeRoom(body);
    applyState(room, body);
    rooms.set(body.room, room);
    return answer(response, 200, { ok: true });
  }
  const roomID = decodeURIComponent(parts[0] ?? '');
  const room = rooms.get(roomID);
  if (!room) return answer(response, 404, { error: 'no such room' });
  const action = request.method + ' ' + (parts[1] ?? '');
  if (parts.length > 2) return answer(response, 404, { error: 'not found' });
  if (action === 'GET ') return answer(response, 200, counters(roomID, room));
  if (action === 'POST state') {
    applyState(room, body);
    return answer(response, 200, { ok: true });
  }
  if (action === 'POST emit') {
    if (typeof body.event !== 'string') return answer(response, 400, { error: 'event must be a string' });
    const sockets = counters(roomID, room).connected;
    // Without "payload" the event goes out alone: 42["name"].
    const args = 'payload' in body ? [body.payload] : [];
    io.to(channel(roomID)).emit(body.event, ...args);
    return answer(response, 200, { sockets });
  }
  if (action === 'POST ping') {
    const sockets = await io.in(channel(roomID)).fetchSockets();
    for (const socket of sockets) socket.conn.sendPacket('ping'); // the Engine.IO ping, "2"
    return answer(response, 200, { sockets: sockets.length });
  }
  if (action === 'POST disconnect') {
    const sockets = counters(roomID, room).connected;
    io.in(channel(roomID)).disconnectSockets(); // each client gets "41"
    return answer(response, 200, { sockets });
  }
  answer(response, 404, { error: 'not found' });
}

async function serve(request, response) {
  const url = new URL(request.url, 'http://stand-in');
  const parts = url.pathname.split('/').filter((part) => part !== '');
  if (parts[0] === 'api' && parts[1] === 'v1' && parts.length === 3) return serveAPI(request, response, url, parts[2]);
  if (parts[0] === 'control' && parts[1] === 'rooms') return serveControl(request, response, parts.slice(2));
  answer(response, 404, { ok: false, message: 'not found' });
}

// A bad control request (unparsable JSON, a bad room id or failure status) answers 400 rather
// than taking the stand-in down under the tests.
const server = http.createServer((request, response) => {
  serve(request, response).catch((error) => {
    if (!response.headersSent) answer(response, 400, { error: String(error.message || error) });
  });
});

// The heartbeat is slow, so that a test sees no ping it did not ask for: every message counts as
// contact on the client. POST /control/rooms/<room>/ping sends one on demand.
const io = new Server(server, { path: '/api/v1/socket.io/', pingInterval: 60000, pingTimeout: 20000 });

io.use((socket, next) => {
  const auth = socket.handshake.auth || {};
  const room = rooms.get(auth.room_id);
  if (!room || auth.api_key !== room.streamKey) {
    if (room) room.rejectedLogins += 1;
    return next(new Error('unauthorized')); // the client receives 44{"message":"unauthorized"}
  }
  room.logins += 1;
  next();
});

io.on('connection', (socket) => {
  const roomID = socket.handshake.auth.room_id;
  socket.join(channel(roomID));
  socket.conn.on('packet', (packet) => {
    const room = rooms.get(roomID);
    if (packet.type === 'pong' && room) room.pongs += 1;
  });
});

server.listen(port, host, () => {
  console.log('listening');
});
