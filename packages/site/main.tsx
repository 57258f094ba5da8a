// The local web server, as the desktop shell starts it in development:
//
//   deno run --allow-net --allow-read --allow-env --allow-write packages/site/main.tsx
//
// Listens on FERNHOLLOW_HOST (default 127.0.0.1) at PORT (0: any free port),
// announces itself with one line on standard output,
//
//   {"ready":true,"port":N}
//
// and serves the application page at /app. Nothing else goes to standard
// output, except in a test run: when FERNHOLLOW_E2E_SCRIPT names a script,
// the page loads it as /e2e.js and POST /e2e/report prints the posted JSON
// as one line "E2E-REPORT " + compact JSON. (server.py is the same server
// for the packaged layout; keep the two in step.)

const siteDir = new URL(".", import.meta.url);
const host = Deno.env.get("FERNHOLLOW_HOST") || "127.0.0.1";
const port = Number(Deno.env.get("PORT") || "0");
const e2eScript = Deno.env.get("FERNHOLLOW_E2E_SCRIPT") || "";

const files: Record<string, [string, string]> = {
  "/app": ["app.html", "text/html; charset=utf-8"],
  "/app.js": ["app.js", "text/javascript; charset=utf-8"],
  "/style.css": ["style.css", "text/css; charset=utf-8"],
};

const encoder = new TextEncoder();

function reply(status: number, body: string | Uint8Array, type = "text/plain; charset=utf-8"): Response {
  return new Response(body, { status, headers: { "content-type": type, "cache-control": "no-store" } });
}

async function handle(req: Request): Promise<Response> {
  const path = new URL(req.url).pathname;
  if (req.method === "GET" && path === "/") return Response.redirect(new URL("/app", req.url), 302);
  if (req.method === "GET" && path in files) {
    const [name, type] = files[path];
    let body = await Deno.readTextFile(new URL(name, siteDir));
    if (name === "app.html" && e2eScript) {
      body = body.replace("</body>", '<script src="/e2e.js"></script>\n</body>');
    }
    return reply(200, body, type);
  }
  if (e2eScript && req.method === "GET" && path === "/e2e.js") {
    return reply(200, await Deno.readFile(e2eScript), "text/javascript; charset=utf-8");
  }
  if (e2eScript && req.method === "POST" && path === "/e2e/report") {
    let value: unknown;
    try {
      value = JSON.parse(await req.text());
    } catch (e) {
      return reply(400, "bad report: " + (e instanceof Error ? e.message : String(e)));
    }
    await Deno.stdout.write(encoder.encode("E2E-REPORT " + JSON.stringify(value) + "\n"));
    return new Response(null, { status: 204 });
  }
  return reply(404, "not found: " + path);
}

// A server whose app has gone (killed, or its display closed under it)
// has no one left to stop it: end with the app. Not under the end-to-end
// harness (FH_E2E_RUN), which checks that the app itself stops its server.
if (!Deno.env.get("FH_E2E_RUN")) {
  const parent = Deno.ppid;
  setInterval(() => {
    if (Deno.ppid !== parent) Deno.exit(0);
  }, 1000);
}

Deno.serve(
  {
    hostname: host,
    port,
    onListen: ({ port }) => {
      Deno.stdout.writeSync(encoder.encode(JSON.stringify({ ready: true, port }) + "\n"));
    },
  },
  handle,
);
