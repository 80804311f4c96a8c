// Checks what the program sends against the shape the interface expects,
// and gives it its type. The command client and the event listeners read
// every result and payload through a decoder, so a screen never meets a
// value of another shape: a call whose answer does not fit fails with a
// text that says where, and such an event is dropped.

export type Decoder<T> = (value: unknown, at: string) => T;

class DecodeError extends Error {}

function fail(at: string, wanted: string, value: unknown): never {
  const got = value === null ? "null" : Array.isArray(value) ? "an array" : typeof value;
  throw new DecodeError(`${at || "the answer"}: expected ${wanted}, got ${got}`);
}

// Decodes `value`: the typed value, or the text of what did not fit.
export function decode<T>(decoder: Decoder<T>, value: unknown): { ok: true; value: T } | { ok: false; error: string } {
  try {
    return { ok: true, value: decoder(value, "") };
  } catch (error) {
    if (error instanceof DecodeError) return { ok: false, error: error.message };
    throw error;
  }
}

export const text: Decoder<string> = (value, at) => (typeof value === "string" ? value : fail(at, "a text", value));
export const flag: Decoder<boolean> = (value, at) => (typeof value === "boolean" ? value : fail(at, "true or false", value));
export const count: Decoder<number> = (value, at) =>
  typeof value === "number" && Number.isFinite(value) ? value : fail(at, "a number", value);
export const nothing: Decoder<null> = (value, at) => (value === null ? null : fail(at, "null", value));

export function nullable<T>(decoder: Decoder<T>): Decoder<T | null> {
  return (value, at) => (value === null ? null : decoder(value, at));
}

// A field the program leaves out when it has no value.
export function omittable<T>(decoder: Decoder<T>): Decoder<T | null> {
  return (value, at) => (value === null || value === undefined ? null : decoder(value, at));
}

export function listOf<T>(decoder: Decoder<T>): Decoder<T[]> {
  return (value, at) => {
    if (!Array.isArray(value)) fail(at, "a list", value);
    return value.map((item, i) => decoder(item, `${at}[${i}]`));
  };
}

// Exactly one of `words`.
export function exactly<W extends string>(words: readonly W[]): Decoder<W> {
  return (value, at) => {
    const word = text(value, at);
    return (words as readonly string[]).includes(word) ? (word as W) : fail(at, words.map((w) => `"${w}"`).join(" or "), value);
  };
}

// One of `words`; any other text becomes `other` (a value the program may
// add later is drawn as the interface's fallback for it).
export function oneOf<W extends string, O extends string>(words: readonly W[], other: O): Decoder<W | O> {
  return (value, at) => {
    const word = text(value, at);
    return (words as readonly string[]).includes(word) ? (word as W) : other;
  };
}

// An object with exactly the fields of `fields` read (others are ignored).
export function record<T>(fields: { [K in keyof T]: Decoder<T[K]> }): Decoder<T> {
  return (value, at) => {
    if (typeof value !== "object" || value === null || Array.isArray(value)) fail(at, "an object", value);
    const source = value as Record<string, unknown>;
    const result = {} as T;
    for (const key of Object.keys(fields) as (keyof T & string)[]) {
      result[key] = fields[key](source[key], at ? `${at}.${key}` : key);
    }
    return result;
  };
}
