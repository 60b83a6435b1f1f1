// Runs the cache search behind the search bar: 200 ms after the last change, with a generation
// counter so that the answer of an older search never replaces a newer one.
import { useEffect, useRef, useState } from 'react';
import { msgdbSearch, type SearchOut } from '../../store/msgdb';
import { SEARCH_DEBOUNCE_MS, SEARCH_LIMIT, SEARCH_MIN_CHARS } from './searchModel';

export interface SearchRun {
  searching: boolean;
  result: SearchOut | null;
}

const EMPTY: SearchOut = { total: 0, items: [] };

export function useMessageSearch(text: string, convId: string | null): SearchRun {
  const [run, setRun] = useState<SearchRun>({ searching: false, result: null });
  const generation = useRef(0);
  useEffect(() => {
    const gen = ++generation.current;
    if (text.length < SEARCH_MIN_CHARS) {
      setRun({ searching: false, result: null });
      return;
    }
    setRun((r) => (r.searching ? r : { ...r, searching: true }));
    const timer = setTimeout(() => {
      void (async () => {
        let result: SearchOut;
        try {
          result = await msgdbSearch(text, { convId, limit: SEARCH_LIMIT });
        } catch {
          result = EMPTY;
        }
        if (gen === generation.current) setRun({ searching: false, result });
      })();
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, convId]);
  return run;
}
