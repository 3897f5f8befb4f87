// The document an element is drawn in. The picture-in-picture mini timer is
// drawn by the main page into another window's document; what depends on the
// visibility of "the page" must look at that document, not the opener's.
import { createContext, useContext } from 'react';

export const ViewDocument = createContext<Document | null>(null);

/** The document the calling component is drawn in (the page's own by default). */
export function useViewDocument(): Document {
  return useContext(ViewDocument) ?? document;
}
