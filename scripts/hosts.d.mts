export declare const HOSTS_ENV: string;
export declare function parseHostsEnv(text: string, name?: string): Record<string, string>;
export declare function readHostsEnv(file?: string): Record<string, string>;
export declare function viteDefines(hosts?: Record<string, string>, env?: Record<string, string | undefined>): Record<string, string>;
