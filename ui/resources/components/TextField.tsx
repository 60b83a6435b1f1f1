// The kit's single-line text field: one look for every form (height, radius, fill, border, font),
// the focus ring, the error and disabled states, and an optional control inside its right end
// (an eye toggle) that never overlaps the text or the border. The look lives in the style sheet
// (`.field`), so the states follow :focus-visible, :disabled and aria-invalid without script.
import { forwardRef, type CSSProperties, type InputHTMLAttributes, type ReactNode } from 'react';

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'style'> {
  /** Marks the field as holding a value the form cannot use. */
  invalid?: boolean;
  /** A small control drawn inside the field's right end. */
  end?: ReactNode;
  /** Style of the wrapper (width, margins, flex). */
  style?: CSSProperties;
  /** Style of the input itself, for a field that sets its text apart (a code). */
  inputStyle?: CSSProperties;
}

export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { invalid = false, end, style, inputStyle, className, ...input },
  ref,
) {
  return (
    <span className={end ? 'fieldWrap fieldWithEnd' : 'fieldWrap'} style={style}>
      <input
        ref={ref}
        {...input}
        style={inputStyle}
        className={className ? `field ${className}` : 'field'}
        aria-invalid={invalid || undefined}
      />
      {end && <span className="fieldEnd">{end}</span>}
    </span>
  );
});
