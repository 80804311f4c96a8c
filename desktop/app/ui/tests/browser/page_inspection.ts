// The in-page half of the screen checks (screen_checks.ts runs it with
// page.evaluate, so it is one self-contained function): it finds text whose
// colour is too close to what is really drawn behind it, anything that
// reaches out of the window sideways or makes a box scroll sideways, a page
// that scrolls as a whole, primary buttons ([data-primary]) below the fold
// with no scroll container to bring them up, and symbols drawn as text
// (emoji and the like need a font the system may not have; the interface
// draws its own icons).

export interface InspectionProblem {
  kind: "contrast" | "sideways" | "page-scroll" | "fold" | "font-symbol";
  where: string;
  detail: string;
}

export function inspectPage(): InspectionProblem[] {
  type Rgba = [number, number, number, number];
  const problems: InspectionProblem[] = [];
  const width = window.innerWidth;
  const height = window.innerHeight;

  // Any CSS colour (rgb, hex with alpha, oklab from color-mix) as 8-bit RGBA,
  // read back from a canvas.
  const canvas = document.createElement("canvas");
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  const colors = new Map<string, Rgba>();
  const rgba = (css: string): Rgba => {
    const known = colors.get(css);
    if (known) return known;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "#000";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    // A transparent pixel reads back black: keep the alpha only.
    const value: Rgba = a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    colors.set(css, value);
    return value;
  };
  const over = (top: Rgba, bottom: Rgba): Rgba => [
    top[0] * top[3] + bottom[0] * (1 - top[3]),
    top[1] * top[3] + bottom[1] * (1 - top[3]),
    top[2] * top[3] + bottom[2] * (1 - top[3]),
    1,
  ];
  const mix = (color: Rgba, backdrop: Rgba, opacity: number): Rgba => over([color[0], color[1], color[2], opacity], backdrop);
  const luminance = ([r, g, b]: Rgba) => {
    const channel = (v: number) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (a: Rgba, b: Rgba) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };

  const describe = (element: Element, text?: string) => {
    const data = [...element.attributes]
      .filter((attribute) => attribute.name.startsWith("data-") || attribute.name === "id" || attribute.name === "role")
      .map((attribute) => `[${attribute.name}${attribute.value ? `="${attribute.value}"` : ""}]`)
      .join("");
    const words = (text ?? element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
    return `${element.tagName.toLowerCase()}${data}${words ? ` "${words}"` : ""}`;
  };

  // The page's own backdrop: the canvas colour of the scheme in force.
  const probe = document.createElement("div");
  probe.style.backgroundColor = "Canvas";
  document.body.append(probe);
  const canvasColor = over(rgba(getComputedStyle(probe).backgroundColor), [255, 255, 255, 1]);
  probe.remove();

  // The colours a text of `element` in `color` really gets and has behind
  // it: every background from the root down, each element's opacity
  // applied to what it draws over what lies behind it.
  const rendered = (element: Element, color: string): { fg: Rgba; bg: Rgba } => {
    const path: Element[] = [];
    for (let e: Element | null = element; e; e = e.parentElement) path.unshift(e);
    const paint = (i: number, backdrop: Rgba): { fg: Rgba; bg: Rgba } => {
      const style = getComputedStyle(path[i]);
      const own = over(rgba(style.backgroundColor), backdrop);
      const inner = i === path.length - 1 ? { fg: over(rgba(color), own), bg: own } : paint(i + 1, own);
      const opacity = Number(style.opacity);
      return { fg: mix(inner.fg, backdrop, opacity), bg: mix(inner.bg, backdrop, opacity) };
    };
    return paint(0, canvasColor);
  };

  const inactive = (element: Element) => element.closest(":disabled, [aria-disabled='true'], [inert]") !== null;
  const checkText = (element: Element, color: string, text: string, style: CSSStyleDeclaration) => {
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const needed = large ? 3 : 4.5;
    const { fg, bg } = rendered(element, color);
    const got = ratio(fg, bg);
    if (got < needed) {
      const hex = (c: Rgba) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("")}`;
      problems.push({
        kind: "contrast",
        where: describe(element, text),
        detail: `${got.toFixed(2)}:1 (needs ${needed}:1), ${hex(fg)} on ${hex(bg)}`,
      });
    }
  };

  // Every text node that is drawn.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set<Element>();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent ?? "";
    const element = node.parentElement;
    if (!element || text.trim() === "" || seen.has(element)) continue;
    seen.add(element);
    if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true }) || inactive(element)) continue;
    // Text for screen readers only is not drawn.
    const own = element.getBoundingClientRect();
    if (own.width <= 1 && own.height <= 1) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const style = getComputedStyle(element);
    checkText(element, style.color, text, style);
    const symbol = /[\p{Extended_Pictographic}✓✔✕✗↻○◉↪↗↑⏸]/u.exec(text);
    if (symbol) problems.push({ kind: "font-symbol", where: describe(element, text), detail: `draws "${symbol[0]}" as text` });
  }
  // What inputs show: the value, or else the placeholder.
  for (const input of document.querySelectorAll<HTMLInputElement>("input:not([type=checkbox]):not([type=radio]), textarea")) {
    if (!input.checkVisibility({ opacityProperty: true, visibilityProperty: true }) || inactive(input)) continue;
    const style = getComputedStyle(input);
    if (input.value !== "") checkText(input, style.color, input.value, style);
    else if (input.placeholder) {
      checkText(input, getComputedStyle(input, "::placeholder").color, input.placeholder, style);
    }
  }

  // Sideways: the page, boxes that scroll sideways, and anything drawn
  // (after its ancestors' clipping) beyond the window's edges. Controls must
  // not be cut by a clipping ancestor either.
  const scroller = document.scrollingElement ?? document.documentElement;
  if (scroller.scrollWidth > width + 0.5) {
    problems.push({ kind: "page-scroll", where: "the page", detail: `${scroller.scrollWidth} px wide in a ${width} px window` });
  }
  if (scroller.scrollHeight > height + 0.5) {
    problems.push({ kind: "page-scroll", where: "the page", detail: `${scroller.scrollHeight} px high in a ${height} px window` });
  }
  const interactive = "button, a[href], input, select, textarea, [role=switch], [role=checkbox], [role=tab], [tabindex]";
  const clipped = (element: Element) => {
    const box = element.getBoundingClientRect();
    let left = box.left;
    let right = box.right;
    for (let e = element.parentElement; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.overflowX === "visible") continue;
      const frame = e.getBoundingClientRect();
      left = Math.max(left, frame.left);
      right = Math.min(right, frame.right);
    }
    return { box, left, right };
  };
  for (const element of document.body.querySelectorAll("*")) {
    if (!element.checkVisibility({ visibilityProperty: true })) continue;
    const style = getComputedStyle(element);
    if ((style.overflowX === "auto" || style.overflowX === "scroll") && element.scrollWidth > element.clientWidth + 1) {
      problems.push({
        kind: "sideways",
        where: describe(element, ""),
        detail: `scrolls sideways: ${element.scrollWidth} px of content in ${element.clientWidth} px`,
      });
    }
    const { box, left, right } = clipped(element);
    if (box.width === 0 || box.height === 0 || right <= left) continue;
    if (right > width + 0.5 || left < -0.5) {
      problems.push({ kind: "sideways", where: describe(element), detail: `drawn from x=${left} to x=${right} in a ${width} px window` });
    } else if (element.matches(interactive) && (left > box.left + 0.5 || right < box.right - 0.5)) {
      problems.push({ kind: "sideways", where: describe(element), detail: `cut: ${box.left}–${box.right} shows only ${left}–${right}` });
    }
  }

  // Primary buttons: in the window, or inside a scroll container that is
  // itself in the window.
  for (const button of document.querySelectorAll("[data-primary]")) {
    if (!button.checkVisibility({ visibilityProperty: true })) continue;
    const box = button.getBoundingClientRect();
    if (box.top >= -0.5 && box.bottom <= height + 0.5) continue;
    let shownByScrolling = false;
    for (let e = button.parentElement; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if ((style.overflowY === "auto" || style.overflowY === "scroll") && e.scrollHeight > e.clientHeight) {
        const frame = e.getBoundingClientRect();
        shownByScrolling = frame.top >= -0.5 && frame.bottom <= height + 0.5 && box.height <= frame.height;
        break;
      }
    }
    if (!shownByScrolling) {
      problems.push({ kind: "fold", where: describe(button), detail: `at y=${box.top}–${box.bottom} in a ${height} px window` });
    }
  }
  return problems;
}
