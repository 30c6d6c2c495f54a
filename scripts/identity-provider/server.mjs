// A real OpenID Connect provider (the oidc-provider package) on 127.0.0.1 for the sign-in tests:
// authorization code with PKCE S256, refresh-token rotation and revocation, at the addresses
// the program derives from its identity domain (/authorize, /oauth/token, /oauth/revoke,
// /v2/logout).
//
// Usage: TAVIO_OIDC_PROVIDER_DIR=<install dir> node server.mjs
//   env TAVIO_OIDC_CLIENT_ID (default "tavio-test-client"), TAVIO_OIDC_REDIRECT_URI.
// Prints one JSON line once it listens: {"issuer", "client_id", "refresh_token"}, the refresh
// token being a fresh grant minted for the account "clinician-1" (so that a test can refresh
// without driving a browser). Exits when its standard input closes.
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// Debian 12 ships Node 18, which lacks two things the provider relies on: the Web Crypto global
// (only behind a flag there) and URL.parse (Node 20.18; same contract: the URL, or null).
if (!globalThis.crypto) {
  globalThis.crypto = (await import('node:crypto')).webcrypto;
}
if (typeof URL.parse !== 'function') {
  URL.parse = (input, base) => {
    try {
      return new URL(input, base);
    } catch {
      return null;
    }
  };
}

const dir = process.env.TAVIO_OIDC_PROVIDER_DIR;
if (!dir) {
  console.error('TAVIO_OIDC_PROVIDER_DIR is not set');
  process.exit(2);
}
const entry = path.join(dir, 'node_modules', 'oidc-provider', 'lib', 'index.js');
const { default: Provider } = await import(pathToFileURL(entry).href);

const clientId = process.env.TAVIO_OIDC_CLIENT_ID || 'tavio-test-client';
const redirectUri = process.env.TAVIO_OIDC_REDIRECT_URI || 'http://127.0.0.1/callback';
const accountId = 'clinician-1';

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: clientId,
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: [redirectUri],
  }],
  scopes: ['openid', 'offline_access', 'profile', 'email'],
  claims: { openid: ['sub'], email: ['email'], profile: ['name'] },
  rotateRefreshToken: true,
  features: { revocation: { enabled: true }, devInteractions: { enabled: true } },
  routes: {
    authorization: '/authorize',
    token: '/oauth/token',
    revocation: '/oauth/revoke',
    end_session: '/v2/logout',
  },
  findAccount: async (ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, email: 'clinician@example.test', name: 'Test Clinician' }),
  }),
});

// The program posts its token and revocation requests as JSON, as its identity service accepts
// them; this provider reads only form bodies there, so JSON bodies of string members are handed
// on as a form (anything else is left for the provider to refuse).
provider.use(async (ctx, next) => {
  const jsonRoute = ctx.path === '/oauth/token' || ctx.path === '/oauth/revoke';
  if (ctx.method === 'POST' && jsonRoute && ctx.is('application/json')) {
    const chunks = [];
    for await (const chunk of ctx.req) chunks.push(chunk);
    let doc;
    try {
      doc = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      doc = undefined;
    }
    const form = doc && typeof doc === 'object' && !Array.isArray(doc)
      && Object.values(doc).every((v) => typeof v === 'string') ? doc : { invalid_json_body: 'true' };
    ctx.req.body = form;
    ctx.req.headers['content-type'] = 'application/x-www-form-urlencoded';
  }
  await next();
});

// Failures inside the provider show up in the test's output rather than only as a 500.
provider.on('server_error', (ctx, error) => console.error('server_error:', error));
provider.on('grant.error', (ctx, error) => console.error('grant.error:', error.message, error.error_detail ?? ''));

server.on('request', provider.callback());

const grant = new provider.Grant({ accountId, clientId });
grant.addOIDCScope('openid offline_access profile email');
const grantId = await grant.save();
const client = await provider.Client.find(clientId);
const refreshToken = await new provider.RefreshToken({
  client,
  accountId,
  grantId,
  gty: 'authorization_code',
  scope: 'openid offline_access profile email',
  authTime: Math.floor(Date.now() / 1000),
}).save();

process.stdout.write(`${JSON.stringify({ issuer, client_id: clientId, refresh_token: refreshToken })}\n`);

process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
