// The drop-down list: a button showing the chosen option that opens a list, worked with the
// keyboard (arrows, Home, End, Enter, Space, Escape, Tab, first letter) or the mouse. The focus
// stays on the button; it names the highlighted option as the active one to assistive technology.
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

export interface DropdownOption<V extends string> {
  value: V;
  label: ReactNode;
  text: string;
}

export function Dropdown<V extends string>(props: {
  options: DropdownOption<V>[];
  value: V | null;
  onChange: (value: V) => void;
  placeholder?: string;
  ariaLabel?: string;
}) {
  const { options, value, onChange } = props;
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();
  const chosen = options.findIndex((o) => o.value === value);
  const optionId = (index: number) => `${listId}-${index}`;

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      if (root.current !== null && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const openList = () => {
    setHighlight(chosen >= 0 ? chosen : 0);
    setOpen(true);
  };
  const choose = (index: number) => {
    const option = options[index];
    setOpen(false);
    if (option !== undefined) onChange(option.value);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const key = event.key;
    if (!open) {
      if (key === 'ArrowDown' || key === 'ArrowUp' || key === 'Enter' || key === ' ') {
        event.preventDefault();
        openList();
      }
      return;
    }
    if (key === 'ArrowDown') setHighlight((h) => Math.min(h + 1, options.length - 1));
    else if (key === 'ArrowUp') setHighlight((h) => Math.max(h - 1, 0));
    else if (key === 'Home') setHighlight(0);
    else if (key === 'End') setHighlight(Math.max(options.length - 1, 0));
    else if (key === 'Enter' || key === ' ') choose(highlight);
    else if (key === 'Escape' || key === 'Tab') {
      setOpen(false);
      if (key === 'Tab') return;
    } else if (key.length === 1 && key.trim() !== '') {
      const found = options.findIndex((o) => o.text.toLowerCase().startsWith(key.toLowerCase()));
      if (found >= 0) setHighlight(found);
    } else return;
    event.preventDefault();
  };

  return (
    <div className="dropdown" ref={root}>
      <button
        type="button"
        role="combobox"
        className="dropdown-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && options[highlight] !== undefined ? optionId(highlight) : undefined}
        aria-label={props.ariaLabel}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
      >
        {chosen >= 0 ? options[chosen].label : (props.placeholder ?? 'Select…')}
      </button>
      {open && (
        <ul className="dropdown-list" role="listbox" id={listId}>
          {options.map((o, i) => (
            <li
              key={o.value}
              id={optionId(i)}
              role="option"
              aria-selected={i === chosen}
              className={i === highlight ? 'dropdown-option dropdown-highlight' : 'dropdown-option'}
              onMouseDown={(event) => {
                event.preventDefault();
                choose(i);
              }}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
