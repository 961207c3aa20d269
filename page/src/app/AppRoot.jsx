import { useEffect } from 'react';
import AgentApp from './AgentApp.jsx';
import { isDeveloperKey } from './keys.js';

const preventDefault = (event) => event.preventDefault();

function swallowDeveloperKeys(event) {
  if (!isDeveloperKey(event)) return;
  event.preventDefault();
  event.stopPropagation();
}

export default function AppRoot() {
  useEffect(() => {
    document.addEventListener('contextmenu', preventDefault);
    document.addEventListener('dragstart', preventDefault);
    document.addEventListener('keydown', swallowDeveloperKeys, true);
    return () => {
      document.removeEventListener('contextmenu', preventDefault);
      document.removeEventListener('dragstart', preventDefault);
      document.removeEventListener('keydown', swallowDeveloperKeys, true);
    };
  }, []);
  return <AgentApp />;
}
