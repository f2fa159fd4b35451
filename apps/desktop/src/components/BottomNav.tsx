import { BookOpen, Grip, History, PhoneCall, SlidersHorizontal, type LucideIcon } from "lucide-react";

export type TabId = "dialer" | "attendance" | "history" | "blf" | "settings";

export interface NavigationTab {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

export function navigationTabs(showAttendance: boolean): NavigationTab[] {
  return [
    { id: "dialer", label: "Discar", icon: Grip },
    ...(showAttendance ? [{ id: "attendance" as const, label: "Atendimento", icon: PhoneCall }] : []),
    { id: "history", label: "Registros", icon: History },
    { id: "blf", label: "BLF", icon: BookOpen },
    { id: "settings", label: "Config", icon: SlidersHorizontal },
  ];
}

export function missedBadgeText(count: number): string {
  return count > 9 ? "9+" : String(count);
}

export interface BottomNavProps {
  active: TabId;
  onChange: (tab: TabId) => void;
  missedCount?: number;
  showAttendance?: boolean;
  attendanceActive?: boolean;
}

export function BottomNav({ active, onChange, missedCount = 0, showAttendance = false, attendanceActive = false }: BottomNavProps) {
  return (
    <nav className="qv-nav" aria-label="Navegação principal">
      {navigationTabs(showAttendance).map(({ id, label, icon: Icon }) => {
        const isActive = id === active;
        const attention = id === "attendance" && attendanceActive && !isActive;
        const classes = ["qv-nav__tab", isActive && "qv-nav__tab--active", attention && "qv-nav__tab--attention"];
        return (
          <button
            key={id}
            type="button"
            className={classes.filter(Boolean).join(" ")}
            aria-current={isActive ? "page" : undefined}
            title={label}
            onClick={() => onChange(id)}
          >
            <Icon size={13} aria-hidden="true" />
            <span className="qv-nav__tab-label">{label}</span>
            {attention && <span className="qv-nav__dot" />}
            {id === "history" && missedCount > 0 && (
              <span className="qv-nav__badge" aria-label={`${missedCount} perdidas`}>
                {missedBadgeText(missedCount)}
              </span>
            )}
          </button>
        );
      })}
    </nav>
  );
}

export default BottomNav;
