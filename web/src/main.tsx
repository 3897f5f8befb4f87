import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// First: the page's language, title and cross-window language listener are
// set when this module loads, before anything draws.
import { dictionaryReady } from './foundation/i18n';
import './foundation/styles.css';
import { App } from './app/app';
import { installPageEngine } from './app/engine';

installPageEngine();

const root = document.getElementById('root');
if (!root) throw new Error('Point d’entrée introuvable.');

const page = root;
// Drawn once the page's language can be shown; a dictionary that fails to
// load leaves the texts in French rather than the window empty.
dictionaryReady
  .catch(() => {})
  .then(() => {
    createRoot(page).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
