// The "C" of the mark, on the 96 x 96 grid; public/favicon.svg draws the same polyline.
export const MONOGRAM_POINTS =
  '74 29 41 29 36.1 29.6 31.5 31.5 27.6 34.6 24.5 38.5 22.6 43.1 22 48 22.6 52.9 24.5 57.5 27.6 61.4 31.5 64.5 36.1 66.4 41 67 74 67';
