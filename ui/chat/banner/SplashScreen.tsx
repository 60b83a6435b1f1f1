// The start-up cover of the main window, shown while the store boots.
import { useTranslation } from 'react-i18next';
import { BrandMark } from '../../resources/components';
import { CALL_COLORS, FONT_STACK, PALETTE } from '../../resources/theme';
import './banner.css';

export function SplashScreen() {
  const { t: tr } = useTranslation();
  return (
    <div
      className="splashScreen"
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 100,
        background: `linear-gradient(180deg, ${CALL_COLORS.bgTop}, ${PALETTE.petrol[800]})`,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 14,
        fontFamily: FONT_STACK,
        color: CALL_COLORS.text,
      }}
    >
      <div className="splashMark">
        <BrandMark size={56} color={CALL_COLORS.text} />
      </div>
      <div style={{ fontSize: 22, fontWeight: 600, letterSpacing: 0.2 }}>velmora</div>
      <div style={{ fontSize: 13, color: CALL_COLORS.dim }}>{tr('common:system.splashTagline')}</div>
    </div>
  );
}
