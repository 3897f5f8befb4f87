// The regular face of Manrope, the page's own font file, embedded in PDF
// exports. It is fetched the first time a PDF is made and kept for the
// page's life; a failed fetch is forgotten so that the next export tries
// again.
import reportFontUrl from '@expo-google-fonts/manrope/400Regular/Manrope_400Regular.ttf?url';

let loading: Promise<Uint8Array> | null = null;

async function fetchFont(): Promise<Uint8Array> {
  const response = await fetch(reportFontUrl);
  if (!response.ok) throw new Error(`${reportFontUrl}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export function loadReportFont(): Promise<Uint8Array> {
  loading ??= fetchFont().catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
