import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './foundation/styles.css';

function Boot() {
  return <main className="boot">Corvalen</main>;
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
