// Throw-away minisign key pairs and signatures for update tests (Ed25519 over the
// BLAKE2b-512 of the file, "ED"; or over the file itself, "Ed"). Nothing here is kept.
import { generateKeyPairSync, createHash, randomBytes, sign } from "node:crypto";
import { readFileSync, writeFileSync, chmodSync } from "node:fs";

const b64 = (buf) => Buffer.from(buf).toString("base64");

// `id`: the 8 key-id bytes as stored (little-endian); random when not given.
export function makeKey({ id = randomBytes(8) } = {}) {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const line = b64(Buffer.concat([Buffer.from("Ed"), id, raw]));
  const padded = Buffer.from(id).reverse().toString("hex").toUpperCase();
  return {
    id,
    // As minisign prints it: one little-endian number, without leading zeros.
    idHex: Buffer.from(id).readBigUInt64LE().toString(16).toUpperCase(),
    privateKey,
    // The built-in key's form: base64 of the two-line public-key file, always of the same
    // length (the program under test carries it in place of the built-in one).
    publicText: b64(`untrusted comment: quorvane update key: ${padded}\n${line}\n`),
  };
}

// The signature as a manifest carries it: base64 of the minisign signature file. The trusted
// comment names the package's version, as the release recipe signs it.
export function signBytes(key, data, { prehashed = true, version = null, trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:quorvane${version ? `\tversion:${version}` : ""}` } = {}) {
  const message = prehashed ? createHash("blake2b512").update(data).digest() : data;
  const sig = sign(null, message, key.privateKey);
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key.privateKey);
  const line = b64(Buffer.concat([Buffer.from(prehashed ? "ED" : "Ed"), key.id, sig]));
  return b64(`untrusted comment: signature from quorvane test key\n${line}\ntrusted comment: ${trusted}\n${b64(global)}\n`);
}

// Copies the program with byte-for-byte replacements of equal length (the built-in
// key, the version text), each found at least once.
export function patchedCopy(src, dst, replacements) {
  let bytes = readFileSync(src);
  for (const [from, to] of replacements) {
    const a = Buffer.from(from), b = Buffer.from(to);
    if (a.length !== b.length) throw new Error(`replacement of ${a.length} bytes by ${b.length}`);
    let at = bytes.indexOf(a), n = 0;
    while (at >= 0) {
      b.copy(bytes, at);
      n++;
      at = bytes.indexOf(a, at + b.length);
    }
    if (n === 0) throw new Error(`not found in ${src}: ${JSON.stringify(from)}`);
  }
  writeFileSync(dst, bytes);
  chmodSync(dst, 0o755);
  return bytes;
}

// The place where the program carries its version text (the window title and
// every other text that shows it are built from this one).
export function versionReplacements(from, to) {
  return [[Buffer.from(`\0${from}\0`), Buffer.from(`\0${to}\0`)]];
}
