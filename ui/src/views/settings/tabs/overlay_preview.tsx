// A still picture of the overlay in the chosen colours and effect. An id outside its list gives no
// colour at all for that part.
import { BACKGROUND_SWATCHES, WAVE_COLORS } from "../../../theme/choices";

const WAVE_LINE =
  "M0,12 Q8,4 16,12 Q24,20 32,12 Q40,4 48,12 Q56,20 64,12 Q72,4 80,12 Q88,20 96,12 Q104,4 112,12 L120,12";
const MIRROR =
  "0,12 15,6 30,14 45,4 60,12 75,8 90,16 105,6 120,12 120,12 105,18 90,8 75,16 60,12 45,20 30,10 15,18 0,12";

function colour_of(table: Readonly<Record<string, string>>, id: string): string | undefined {
  return Object.hasOwn(table, id) ? table[id] : undefined;
}

function PreviewWave({ effect, colour }: { effect: string; colour: string }) {
  const c = colour;
  let drawing;
  switch (effect) {
    case "dots":
      drawing = Array.from({ length: 10 }, (_, i) => (
        <circle key={i} cx={12 * i + 6} cy={12 + 6 * Math.sin(0.8 * i)} r={2.5} fill={c} />
      ));
      break;
    case "bars":
      drawing = Array.from({ length: 10 }, (_, i) => {
        const h = 4 + 6 * Math.abs(Math.sin(0.9 * i));
        return (
          <rect
            key={i}
            x={12 * i + 2}
            y={12 - h}
            width={6}
            height={2 * h}
            rx={2}
            fill={c}
            opacity={0.8}
          />
        );
      });
      break;
    case "mirror":
      drawing = (
        <polygon
          points={MIRROR}
          fill={c === "transparent" ? "none" : `${c}40`}
          stroke={c}
          stroke-width={1.5}
        />
      );
      break;
    case "glow":
      drawing = (
        <path
          d={WAVE_LINE}
          fill="none"
          stroke={c}
          stroke-width={2.5}
          stroke-linecap="round"
          filter="url(#preview-glow)"
        />
      );
      break;
    case "pulse":
      drawing = (
        <path
          class="animate-pulse"
          d={WAVE_LINE}
          fill="none"
          stroke={c}
          stroke-width={3}
          stroke-linecap="round"
          opacity={0.9}
        />
      );
      break;
    default:
      drawing = (
        <path d={WAVE_LINE} fill="none" stroke={c} stroke-width={2.5} stroke-linecap="round" />
      );
  }
  return (
    <svg class="preview-wave" width={120} height={24} viewBox="0 0 120 24" overflow="visible">
      <defs>
        <filter id="preview-glow" x="-50%" y="-50%" width="200%" height="200%">
          <feGaussianBlur stdDeviation="2" result="blur" />
          <feMerge>
            <feMergeNode in="blur" />
            <feMergeNode in="SourceGraphic" />
          </feMerge>
        </filter>
      </defs>
      {drawing}
    </svg>
  );
}

export function OverlayPreview(props: {
  overlay_bg: string;
  wave_color: string;
  wave_effect: string;
  show_timer: boolean;
}) {
  const background = colour_of(BACKGROUND_SWATCHES, props.overlay_bg);
  const wave = colour_of(WAVE_COLORS, props.wave_color);
  const pill: Record<string, string> = {};
  if (background) pill.backgroundColor = background;
  if (wave) {
    pill.borderColor = `${wave}50`;
    pill.boxShadow = `0 0 20px ${wave}30`;
  }
  return (
    <div class="overlay-preview">
      <div class="preview-pill" data-effect={props.wave_effect} style={pill}>
        <span class="preview-disc validate">
          <svg
            width={14}
            height={14}
            viewBox="0 0 24 24"
            fill="none"
            stroke="#ffffff"
            stroke-width={3}
            stroke-linecap="round"
            stroke-linejoin="round"
          >
            <path d="M20 6L9 17l-5-5" />
          </svg>
        </span>
        <PreviewWave effect={props.wave_effect} colour={wave ?? "transparent"} />
        <span class="preview-disc cancel">
          <svg
            width={12}
            height={12}
            viewBox="0 0 24 24"
            fill="none"
            stroke="#ffffff"
            stroke-width={3}
            stroke-linecap="round"
          >
            <path d="M18 6L6 18M6 6l12 12" />
          </svg>
        </span>
      </div>
      {props.show_timer && <div class="preview-timer">00:05</div>}
    </div>
  );
}
